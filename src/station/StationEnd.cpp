/*
 * Turns a station's end into a process exit code and into the lines that report records the
 * records file refused. EndExitCode ranks causes in order: a lost record, then a stop signal, then
 * the units' own code, then undelivered records.
 */
#include "station/StationEnd.h"

#include "run/ExitCodes.h"

#include <algorithm>

namespace kv {

int EndExitCode(bool recordLost, const DeliveryResult& delivered, int stopSignal, int unitsCode) {
    if (recordLost || delivered.Lost > 0)
        return ExitUnitFailed;
    // A stop signal gives the shell convention 128 plus its number, e.g. SIGINT (2) gives 130.
    if (stopSignal != 0)
        return 128 + stopSignal;
    if (unitsCode != ExitOk)
        return unitsCode;
    return delivered.Undelivered() ? ExitNotDelivered : ExitOk;
}

int StationExitCode(const StationCounts& counts, const DeliveryResult& delivered, int stopSignal) {
    // A station that completed no unit fails even when none failed: counts of 0 completed and 0
    // failed give ExitUnitFailed.
    return EndExitCode(counts.Unwritten > 0, delivered, stopSignal,
                       counts.Failed > 0 || counts.Completed == 0 ? ExitUnitFailed : ExitOk);
}

HeldRecordsText HeldRecordsLines(const std::string& recordsPath, const std::vector<UnitRecord>& held,
                                 const std::vector<UnitRecord>& unkept, bool regularFile) {
    HeldRecordsText text;
    std::string kept, lost;
    std::size_t keptCount = 0, lostCount = 0;
    for (const UnitRecord& record : held) {
        // A held record counts as lost when the unkept list has one with the same RecordId;
        // otherwise it is kept, so its intent lets the next start append it.
        const bool isLost = std::any_of(unkept.begin(), unkept.end(), [&](const UnitRecord& other) {
            return other.RecordId == record.RecordId;
        });
        std::string& names = isLost ? lost : kept;
        names += (names.empty() ? "" : ", ") + record.Device;
        ++(isLost ? lostCount : keptCount);
    }
    const std::string lacks = "the records file " + recordsPath + " lacks ";
    if (keptCount > 0)
        text.Summaries.push_back(lacks + std::to_string(keptCount) + " unit(s): " + kept +
                                 "; their records follow" +
                                 (regularFile ? " (the next start appends them)" : ""));
    if (lostCount > 0)
        text.Summaries.push_back(lacks + std::to_string(lostCount) + " unit(s): " + lost +
                                 "; their records follow, and neither the records file nor their intents "
                                 "keep them: the next start records them as interrupted");
    for (const UnitRecord& record : held) {
        std::string line = RecordLine(record);
        line.pop_back(); // its newline
        text.Records.push_back(std::move(line));
    }
    return text;
}

} // namespace kv
