#include "records/RecordsRecovery.h"

#include "records/RecordTime.h"
#include "records/RecordsFile.h"
#include "records/ReverseLines.h"
#include "records/Spool.h"
#include "records/UnitIntent.h"

#include <algorithm>
#include <map>
#include <set>

namespace kv {

namespace {

using WallClock = std::chrono::system_clock;

// How far before the earliest intent's start the tail is read: a clock set back during a unit.
constexpr std::chrono::hours TailMargin{24};

struct Taken {
    HeldIntent Held;
    UnitIntent Intent;
};

// The intents no one holds, oldest first; those cut short (their units never started) are removed.
std::vector<Taken> TakeIntents(const std::filesystem::path& folder) {
    std::vector<Taken> taken;
    const IntentFolderLock listing(folder, true);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() != ".intent")
            continue;
        std::optional<HeldIntent> held = HeldIntent::Take(entry.path());
        if (!held)
            continue;
        if (std::optional<UnitIntent> intent = held->Intent())
            taken.push_back({std::move(*held), std::move(*intent)});
        else
            static_cast<void>(held->Remove());
    }
    std::sort(taken.begin(), taken.end(),
              [](const Taken& a, const Taken& b) { return a.Intent.Started < b.Intent.Started; });
    return taken;
}

// The lines of the records file with these record ids (without their newlines), read backwards from the
// end until a record older than `since`.
std::map<std::string, std::string> FindRecords(const std::string& path, const std::set<std::string>& ids,
                                               std::time_t since) {
    std::map<std::string, std::string> found;
    ReverseLines file(path);
    for (std::vector<std::string_view> lines; file.NextBlock(lines);)
        for (const std::string_view line : lines) {
            const std::optional<RecordKey> key = KeyOfRecordLine(line);
            if (!key)
                continue;
            if (ids.count(key->RecordId) != 0)
                found.emplace(key->RecordId, std::string(line));
            const std::optional<std::time_t> time = ParseRecordTime(key->Time);
            if (found.size() == ids.size() || (time && *time < since))
                return found;
        }
    return found;
}

std::string UnitName(const UnitIntent& intent) {
    return intent.UnitSerial.empty() ? intent.Device : intent.Device + " [" + intent.UnitSerial + "]";
}

// The record of a unit that its station never ended.
UnitRecord InterruptedRecord(const UnitIntent& intent, WallClock::time_point lastTrace) {
    UnitRecord record;
    record.RecordId = intent.RecordId;
    record.Identity = intent.Identity;
    record.UnitSerial = intent.UnitSerial;
    record.Attempt = intent.Attempt;
    record.Time = std::max(lastTrace, intent.Started);
    record.Device = intent.Device;
    record.Tty = intent.Tty;
    record.Socket = intent.Socket;
    record.Seconds = std::chrono::duration<double>(record.Time - intent.Started).count();
    record.Outcome = "interrupted";
    record.Detail = "interrupted: the station stopped unexpectedly; last trace of the unit at " +
                    RecordTimeText(lastTrace);
    return record;
}

// Rolls one unit forward; its line for the operator.
std::string Recover(RecordsFile& records, Taken& unit, const std::map<std::string, std::string>& inFile) {
    const UnitIntent& intent = unit.Intent;
    const std::string& id = intent.RecordId;
    const std::string name = "recovery: " + UnitName(intent) + " (record " + id + ", started " +
                             RecordTimeText(intent.Started) + "): ";
    const std::optional<Spool> spool =
        intent.Spool.empty() ? std::nullopt : std::optional<Spool>(std::filesystem::path(intent.Spool));
    std::string said;
    std::string spoolProblem;
    if (const auto found = inFile.find(id); found != inFile.end()) {
        said = "its record was in the records file";
        if (spool && spool->Staged(id)) {
            spoolProblem = spool->Commit(id);
            said += "; committed to the spool";
        } else if (spool && !spool->Holds(id)) {
            static_cast<void>(spool->Unstage(id));
            spoolProblem = spool->Put(id, found->second + "\n");
            said += "; spooled again for the server";
        }
    } else {
        std::optional<std::string> line = spool ? spool->Staged(id) : std::nullopt;
        const bool staged = line.has_value();
        if (staged) {
            said = "its record, staged for the server, appended to the records file";
        } else if (!unit.Held.KeptRecord().empty()) {
            line = unit.Held.KeptRecord();
            said = "its record, which the records file had refused, appended to it";
        } else {
            line = RecordLine(InterruptedRecord(intent, unit.Held.LastTrace()));
            said = "the station stopped unexpectedly during the unit (last trace at " +
                   RecordTimeText(unit.Held.LastTrace()) + "); recorded as interrupted";
        }
        // Staged before it is appended, as a station does, so a stop here leaves the same states.
        if (spool && !staged)
            spoolProblem = spool->Stage(id, *line);
        if (const OsResult appended = records.AppendLine(*line); !appended)
            return name + "cannot append its record to " + records.Path() + ": " + appended.Reason() +
                   "; left for the next recovery";
        if (spool && spoolProblem.empty())
            spoolProblem = spool->Commit(id);
    }
    if (!spoolProblem.empty())
        said += "; the spool " + intent.Spool + " could not take it: " + spoolProblem;
    if (const OsResult removed = unit.Held.Remove(); !removed)
        said += "; its intent " + unit.Held.Path().string() + " could not be removed: " + removed.Text();
    return name + said;
}

// The units of one records file.
void RecoverFile(RecordsFile& records, std::vector<std::string>& lines) {
    std::vector<Taken> units = TakeIntents(IntentFolderOf(records.Path()));
    if (units.empty())
        return;
    std::set<std::string> ids;
    for (const Taken& unit : units)
        ids.insert(unit.Intent.RecordId);
    const std::map<std::string, std::string> inFile =
        FindRecords(records.Path(), ids, WallClock::to_time_t(units.front().Intent.Started - TailMargin));
    for (Taken& unit : units)
        lines.push_back(Recover(records, unit, inFile));
}

} // namespace

std::vector<std::string> RecoverUnits(RecordsFile& records) {
    std::vector<std::string> lines;
    if (!records.IsOpen() || !records.IsRegularFile())
        return lines;
    RecoverFile(records, lines);
    // The other records files of the folder: yesterday's of a window that writes a file a day.
    const std::filesystem::path own = IntentFolderOf(records.Path());
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(own.parent_path(), error)) {
        const std::string name = entry.path().filename().string();
        if (entry.path() == own || !entry.is_directory(error) || name.size() <= 7 || name.front() != '.' ||
            !name.ends_with(".units"))
            continue;
        const std::filesystem::path file = own.parent_path() / name.substr(1, name.size() - 7);
        RecordsFile other;
        if (const OsResult opened = other.Open(file.string()); !opened)
            lines.push_back("recovery: cannot append to the records file " + file.string() + ": " +
                            opened.Reason() + "; the units of its intents in " + entry.path().string() +
                            " are left for the next recovery");
        else if (other.IsRegularFile())
            RecoverFile(other, lines);
    }
    return lines;
}

} // namespace kv
