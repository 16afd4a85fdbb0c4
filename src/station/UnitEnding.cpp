/*
 * Carries one ended record through the records file and its delivery. The constructor renders the
 * line once and stages it. Write appends it, then delivers it, then removes the intent. The
 * Delivered flag keeps an explicit Deliver followed by Write from handing the record over twice.
 */
#include "station/UnitEnding.h"

namespace kv {

// RecordText is built from Ended, so Ended must stay declared before it: members are initialised
// in declaration order.
UnitEnding::UnitEnding(UnitRecord record, HeldIntent intent, RecordDelivery* delivery)
    : Ended(std::move(record)), RecordText(RecordLine(Ended)), Intent(std::move(intent)), Delivery(delivery) {
    if (Delivery)
        Delivery->Stage(Ended.RecordId, RecordText);
}

OsResult UnitEnding::Write(RecordsFile* records, const std::function<void(const std::string&)>& notice) {
    if (records) {
        const OsResult appended = records->AppendLine(RecordText);
        if (std::string repairs = records->TakeRepairs(); !repairs.empty())
            notice(repairs);
        // A refusal returns before delivery, so the staged record is not sent and the intent stays
        // on disk.
        if (!appended)
            return appended;
    }
    // A record the spool cannot take keeps its intent until the server has it (it goes with the post).
    if (!Delivered)
        Deliver();
    // A failed removal is only reported, and Write still succeeds, because the record is already
    // in the file.
    if (Intent.IsHeld())
        if (const OsResult removed = Intent.Remove(); !removed)
            notice("cannot remove the intent " + Intent.Path().string() + ": " + removed.Text() +
                   "; a recovery finds the record in the records file");
    return {};
}

void UnitEnding::Deliver() {
    if (Delivery)
        SpooledToo = Delivery->Deliver(Ended.Device, Ended.RecordId, RecordText, &Intent);
    // Set even with no delivery, so a later Write does nothing more here.
    Delivered = true;
}

} // namespace kv
