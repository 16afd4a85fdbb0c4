#include "records/RecordsRecovery.h"

#include "records/RecordTime.h"
#include "records/RecordsFile.h"
#include "records/ReverseLines.h"
#include "records/RotatedRecords.h"
#include "records/Spool.h"
#include "records/UnitIntent.h"

#include <algorithm>
#include <map>
#include <set>

namespace kv {

namespace {

using WallClock = std::chrono::system_clock;

// How far before the earliest intent's start the records are read: a clock set back during a unit.
constexpr std::chrono::hours TailMargin{24};

struct Taken {
    HeldIntent Held;
    UnitIntent Intent;
};

// A unit's record found in the records file or a rotated one: its line, without its newline, and where.
struct FoundRecord {
    std::string Line;
    std::filesystem::path File;
};
using FoundRecords = std::map<std::string, FoundRecord>;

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

// The lines of a plain records file with these record ids, read backwards from the end until a record
// older than `since`.
void FindRecords(const std::filesystem::path& path, const std::set<std::string>& ids, std::time_t since,
                 FoundRecords& found) {
    ReverseLines file(path.string());
    std::size_t left = ids.size();
    for (std::vector<std::string_view> lines; file.NextBlock(lines);)
        for (const std::string_view line : lines) {
            const std::optional<RecordKey> key = KeyOfRecordLine(line);
            if (!key)
                continue;
            if (ids.count(key->RecordId) != 0 &&
                found.emplace(key->RecordId, FoundRecord{std::string(line), path}).second)
                --left;
            const std::optional<std::time_t> time = ParseRecordTime(key->Time);
            if (left == 0 || (time && *time < since))
                return;
        }
}

// The units' records in the records file, then in the files a rotation made of it since `since`.
FoundRecords FindEverywhere(const std::string& path, std::set<std::string> ids, std::time_t since) {
    FoundRecords found;
    FindRecords(path, ids, since, found);
    for (const std::filesystem::path& rotated : RotatedRecordsFiles(path, since)) {
        std::erase_if(ids, [&](const std::string& id) { return found.count(id) != 0; });
        if (ids.empty())
            break;
        if (!IsCompressed(rotated)) {
            FindRecords(rotated, ids, since, found);
            continue;
        }
        std::map<std::string, std::string> lines;
        FindCompressedRecords(rotated, ids, lines);
        for (auto& [id, line] : lines)
            found.emplace(id, FoundRecord{std::move(line), rotated});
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

// Where a unit's record goes for the server: the spool of the one recovering, else its station's. None
// when its station posted no records. Where its station may have staged it, when another folder.
struct UnitSpools {
    std::optional<Spool> Target;
    std::optional<Spool> Hint;
};

UnitSpools SpoolsOf(const UnitIntent& intent, const std::filesystem::path& own) {
    UnitSpools spools;
    if (intent.Spool.empty())
        return spools;
    spools.Target.emplace(own.empty() ? std::filesystem::path(intent.Spool) : own);
    std::error_code error;
    if (!own.empty() && !std::filesystem::equivalent(own, intent.Spool, error))
        spools.Hint.emplace(intent.Spool);
    return spools;
}

// Gives the spool a unit's record that the records file has; a problem when it could not.
std::string SpoolFound(const Spool& spool, const std::string& id, bool stagedThere, const std::string& line,
                       std::string& said) {
    if (stagedThere) {
        said += "; committed to the spool";
        return Spool::Problem(id, spool.Commit(id));
    }
    if (spool.Holds(id))
        return spool.Unstage(id) ? std::string() : "a staged copy cannot be removed";
    said += "; spooled again for the server";
    return Spool::Problem(id, spool.Put(id, line + "\n"));
}

// Rolls one unit forward; its line for the operator.
std::string Recover(RecordsFile& records, Taken& unit, const FoundRecords& found,
                    const std::filesystem::path& ownSpool) {
    const UnitIntent& intent = unit.Intent;
    const std::string& id = intent.RecordId;
    const std::string name = "recovery: " + UnitName(intent) + " (record " + id + ", started " +
                             RecordTimeText(intent.Started) + "): ";
    const UnitSpools spools = SpoolsOf(intent, ownSpool);
    std::optional<std::string> staged = spools.Target ? spools.Target->Staged(id) : std::nullopt;
    const bool stagedThere = staged.has_value();
    if (!staged && spools.Hint)
        staged = spools.Hint->Staged(id);
    std::string said;
    std::string spoolProblem;
    if (const auto record = found.find(id); record != found.end()) {
        said = record->second.File == std::filesystem::path(records.Path())
                   ? "its record was in the records file"
                   : "its record was in " + record->second.File.string() + ", a rotated records file";
        if (spools.Target)
            spoolProblem = SpoolFound(*spools.Target, id, stagedThere, record->second.Line, said);
    } else {
        std::optional<std::string> line = staged;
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
        if (spools.Target && !stagedThere)
            spoolProblem = Spool::Problem(id, spools.Target->Stage(id, *line));
        if (const OsResult appended = records.AppendLine(*line); !appended)
            return name + "cannot append its record to " + records.Path() + ": " + appended.Reason() +
                   "; left for the next recovery";
        if (spools.Target && spoolProblem.empty())
            spoolProblem = Spool::Problem(id, spools.Target->Commit(id));
    }
    // Its station's staged copy, in a folder the record does not go to, is done with.
    if (spools.Hint && spoolProblem.empty())
        static_cast<void>(spools.Hint->Unstage(id));
    if (!spoolProblem.empty())
        return name + said + "; the spool " + spools.Target->Path().string() +
               " could not take it: " + spoolProblem + "; its intent stays for the next recovery";
    if (const OsResult removed = unit.Held.Remove(); !removed)
        said += "; its intent " + unit.Held.Path().string() + " could not be removed: " + removed.Text();
    return name + said;
}

// The units of one records file.
void RecoverFile(RecordsFile& records, const std::filesystem::path& spool, std::vector<std::string>& lines) {
    std::vector<Taken> units = TakeIntents(IntentFolderOf(records.Path()));
    if (units.empty())
        return;
    // A line cut short by the stop would swallow the first record appended after it.
    if (const std::string repaired = records.RepairTail(); !repaired.empty())
        lines.push_back("recovery: " + repaired);
    std::set<std::string> ids;
    for (const Taken& unit : units)
        ids.insert(unit.Intent.RecordId);
    const FoundRecords found =
        FindEverywhere(records.Path(), ids, WallClock::to_time_t(units.front().Intent.Started - TailMargin));
    for (Taken& unit : units)
        lines.push_back(Recover(records, unit, found, spool));
}

} // namespace

std::vector<std::string> RecoverUnits(RecordsFile& records, const std::filesystem::path& spool) {
    std::vector<std::string> lines;
    if (!records.IsOpen() || !records.IsRegularFile())
        return lines;
    RecoverFile(records, spool, lines);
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
            RecoverFile(other, spool, lines);
    }
    return lines;
}

} // namespace kv
