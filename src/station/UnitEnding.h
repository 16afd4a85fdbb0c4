// An ended unit's record on its way into the records file and to the line's systems, in the one order
// every unit keeps, a station's and `update --records`'s alike: staged in the spool when it is made,
// appended to the records file, committed for the server and handed to the line's command, its intent
// removed (Write). A record the records file refuses is kept in its intent for the next start (Keep), or,
// where no intent can keep it, delivered without the file (Deliver).
#pragma once

#include "delivery/RecordDelivery.h"
#include "platform/OsResult.h"
#include "records/RecordsFile.h"
#include "records/UnitIntent.h"
#include "records/UnitRecord.h"

#include <functional>
#include <string>

namespace kv {

class UnitEnding {
public:
    // Stages the record for the server, whole and synced, but sent only once the records file has it.
    // `delivery` may be null: the record goes nowhere beyond the records file.
    UnitEnding(UnitRecord record, HeldIntent intent, RecordDelivery* delivery);

    // Appends the record to `records` (null: none kept), then delivers it and removes its intent. The
    // records file's refusal when it did not take the record (nothing else happened then). `notice` hears
    // what the records file repaired before the append and an intent that could not be removed.
    [[nodiscard]] OsResult Write(RecordsFile* records, const std::function<void(const std::string&)>& notice);
    // After a refusal, with an intent held: the record kept in it, flushed, for the next start to append;
    // why it could not be.
    [[nodiscard]] OsResult Keep() { return Intent.Keep(RecordText); }
    // Delivers the record without the records file, its intent going with a direct post: for a record no
    // recovery would find.
    void Deliver();

    const UnitRecord& Record() const { return Ended; }
    const std::string& Line() const { return RecordText; }
    bool HasIntent() const { return Intent.IsHeld(); }
    const std::filesystem::path& IntentPath() const { return Intent.Path(); }
    // What the delivery said: false when the record is posted but the spool could not take it.
    bool Spooled() const { return SpooledToo; }

private:
    UnitRecord Ended;
    std::string RecordText;
    HeldIntent Intent; // none without a regular records file
    RecordDelivery* Delivery;
    bool Delivered = false; // handed to the delivery already
    bool SpooledToo = true;
};

} // namespace kv
