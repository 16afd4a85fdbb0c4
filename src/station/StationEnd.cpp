#include "station/StationEnd.h"

#include "run/ExitCodes.h"

namespace kv {

int StationExitCode(const StationCounts& counts, const DeliveryResult& delivered, int stopSignal) {
    if (counts.Unwritten > 0 || delivered.Lost > 0)
        return ExitUnitFailed;
    if (stopSignal != 0)
        return 128 + stopSignal;
    if (counts.Failed > 0 || counts.Completed == 0)
        return ExitUnitFailed;
    return delivered.Undelivered() ? ExitNotDelivered : ExitOk;
}

HeldRecordsText HeldRecordsLines(const std::string& recordsPath, const std::vector<UnitRecord>& held,
                                 bool nextStartAppends) {
    HeldRecordsText text;
    if (held.empty())
        return text;
    std::string missing;
    for (const UnitRecord& record : held)
        missing += (missing.empty() ? "" : ", ") + record.Device;
    text.Summary = "the records file " + recordsPath + " lacks " + std::to_string(held.size()) +
                   " unit(s): " + missing + "; their records follow" +
                   (nextStartAppends ? " (the next start appends them)" : "");
    for (const UnitRecord& record : held) {
        std::string line = RecordLine(record);
        line.pop_back(); // its newline
        text.Records.push_back(std::move(line));
    }
    return text;
}

} // namespace kv
