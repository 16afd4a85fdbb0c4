// How a station ends, whichever front end runs it: the exit code its counts, its held records, its
// delivery and a stop signal give, and the lines that leave the held records on standard error.
#pragma once

#include "delivery/RecordDelivery.h"
#include "records/UnitRecord.h"
#include "station/Station.h"

#include <string>
#include <vector>

namespace kv {

// The exit code of units that ended, a station's or `update`'s one: a lost record (one the records file
// refused, or one the delivery lost) gives 8 and wins over a signal; then 128 + the stop signal's number;
// then the units' own code (`unitsCode`, 0 when they completed); then 9 when the line's server has not
// taken every record; else 0.
[[nodiscard]] int EndExitCode(bool recordLost, const DeliveryResult& delivered, int stopSignal,
                              int unitsCode);
// A station's: its units' own code is 8 when a unit failed or none completed.
[[nodiscard]] int StationExitCode(const StationCounts& counts, const DeliveryResult& delivered,
                                  int stopSignal);

// The records the records file refused and the station still holds, for whoever keeps the log at the
// station's end: a line that names the units whose intents keep their records (the next start appends
// them), a line that names those neither the file nor an intent keeps (the next start records them as
// interrupted), then each record's line.
struct HeldRecordsText {
    std::vector<std::string> Summaries; // none when nothing is held
    std::vector<std::string> Records;   // without their newlines, to be added by hand
};
// `unkept`: those of `held` that their intents could not keep either. `regularFile`: the records file is a
// regular file, so the intents of the others keep them.
[[nodiscard]] HeldRecordsText HeldRecordsLines(const std::string& recordsPath,
                                               const std::vector<UnitRecord>& held,
                                               const std::vector<UnitRecord>& unkept, bool regularFile);

} // namespace kv
