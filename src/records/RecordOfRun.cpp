/*
 * Builds the record and the outcome values of an ended update run from the run, its view and the
 * port. RecordOfRun copies the run's facts and times into a UnitRecord. ValuesOfRun picks, by
 * outcome, the open error and the port's holder, or why the run was refused: from the route check,
 * else from the firmware parts of the run's image. SocketOf finds the USB socket by resolving the
 * links of a folder.
 */
#include "records/RecordOfRun.h"

#include "platform/PortDetails.h"
#include "records/RecordId.h"
#include "update/Sha256.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

namespace kv {

namespace {

using SteadyClock = std::chrono::steady_clock;

double SecondsBetween(SteadyClock::time_point from, SteadyClock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The program and pid of a busy port's holder, as the port names it ("held by ModemManager (pid 612)").
void HolderOf(const std::string& error, OutcomeValues& values) {
    static constexpr std::string_view HeldBy = "held by ", Pid = " (pid ";
    // The last "held by " and " (pid " are used; when either is missing or the pid comes first,
    // nothing is set. For "held by ModemManager (pid 612)" the holder is "ModemManager" and atoi
    // reads 612, stopping at the ')'.
    const std::size_t from = error.rfind(HeldBy);
    const std::size_t pid = error.rfind(Pid);
    if (from == std::string::npos || pid == std::string::npos || pid < from)
        return;
    values.Holder = error.substr(from + HeldBy.size(), pid - from - HeldBy.size());
    values.HolderPid = std::atoi(error.c_str() + pid + Pid.size());
}

// Why the view refused the run's firmware, checked in the view's order: a file that cannot be used, then
// an image that is not the released one, else test images on a real receiver.
void RefusalOf(const CUpdateView& view, OutcomeValues& values) {
    const FirmwareStore& store = view.GetFirmware();
    std::vector<const StoredFirmware*> parts;
    const std::string& image = view.GetRunRecord().Image;
    // The image names its parts joined by '+': for "a+b", "a" is taken (from 0, plus 1), then "b"
    // (from 2, plus 3), then from is 4 and the loop ends. Names the store does not find are
    // skipped.
    for (std::size_t from = 0; from <= image.size();) {
        const std::size_t plus = std::min(image.find('+', from), image.size());
        if (const StoredFirmware* part = store.Find(std::string_view(image).substr(from, plus - from)))
            parts.push_back(part);
        from = plus + 1;
    }
    // Stays at test images when no part is unusable and none fails its sums.
    values.Refused = Refusal::TestImages;
    for (const StoredFirmware* part : parts)
        if (!part->Problem.empty()) {
            values.Refused = Refusal::Unusable;
            values.File = std::string(part->Name) + ".bin";
            // "<file>: <what is wrong>": what is wrong, after the file's path.
            const std::size_t named = part->Problem.rfind(values.File + ": ");
            // Without the file's name and a colon the problem is kept whole; "fw/a.bin: too short"
            // gives "too short".
            values.Problem = named == std::string::npos
                                 ? part->Problem
                                 : part->Problem.substr(named + values.File.size() + 2);
            return;
        }
    for (const StoredFirmware* part : parts) {
        // A part for which CheckSums gives any text is taken as not the released image; the first
        // such part is reported with both hashes.
        if (store.CheckSums(*part).empty())
            continue;
        values.Refused = Refusal::NotReleased;
        values.File = std::string(part->Name) + ".bin";
        values.ExpectedSha256 = store.Sums()->Expected(values.File);
        values.ActualSha256 = Sha256Hex({part->Bytes});
        return;
    }
}

} // namespace

std::string SocketFolder() {
    const char* folder = std::getenv("KVUPLOADER_SOCKET_FOLDER");
    // An empty variable counts as unset.
    return folder && *folder ? folder : "/dev/serial/by-path";
}

std::string SocketOf(const std::string& tty, const std::string& folder) {
    std::string socket;
    std::error_code error;
    // When the folder cannot be read, the iterator starts at its end and the result is empty.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::error_code unresolved;
        std::string name = SocketName(entry.path().filename().string());
        // canonical resolves each link, so tty must be given in the same resolved form to match;
        // among the links to it, the smallest SocketName wins.
        if (std::filesystem::canonical(entry.path(), unresolved).string() == tty && !unresolved &&
            (socket.empty() || name < socket))
            socket = name;
    }
    return socket;
}

OutcomeValues ValuesOfRun(const UpdateRun& run, RunOutcome outcome) {
    OutcomeValues values;
    values.Address = run.AddressReached();
    values.StallSeconds = run.StallSeconds();
    values.TimeoutSeconds = run.TimeoutSeconds();
    // Only a port that could not be opened has an open error and a holder to name.
    if (outcome == RunOutcome::Busy || outcome == RunOutcome::CannotOpen) {
        values.OpenError = run.MainFrame().GetConnectFailure();
        HolderOf(run.MainFrame().GetConnectError(), values);
    }
    const std::optional<RouteAnswer>& route = run.RouteChecked();
    // A route check that stopped the run decides the refusal: an answer of Refused is the line
    // refusing, any other answer the line staying silent. Otherwise the firmware is looked at.
    if (outcome == RunOutcome::Refused && route && !route->GoesOn) {
        values.Refused = route->Result == RouteResult::Refused ? Refusal::LineRefused : Refusal::LineSilent;
        values.Problem = route->Reason;
    } else if (outcome == RunOutcome::Refused) {
        RefusalOf(run.View(), values);
    }
    return values;
}

UnitRecord RecordOfRun(const UpdateRun& run, RunOutcome outcome, const std::string& device,
                       const std::string& tty, const std::string& socket, SteadyClock::time_point started) {
    // One `now` ends the run's seconds, its transfer time and an unfinished handshake alike.
    const SteadyClock::time_point now = SteadyClock::now();
    UnitRecord record;
    // Without random bytes the record goes without an id: it is still written, and the spool refuses it.
    record.RecordId = NewRecordId().value_or(std::string());
    record.Time = std::chrono::system_clock::now();
    record.Device = device;
    record.Tty = tty;
    record.Socket = socket;
    PortDetails details = ReadPortDetails(tty);
    // The adapter's USB details are kept only when a vendor was read.
    if (!details.Vendor.empty())
        record.Usb =
            UsbRecord{details.Vendor, details.Product, details.Manufacturer, details.Model, details.Serial};
    record.PartNumber = run.ReportedPartNumber();
    const RunRecord& facts = run.View().GetRunRecord();
    record.Image = facts.Image;
    record.Firmware = facts.Firmware;
    record.Sha256 = facts.Sha256();
    // A refused image was never sent: its record gives the length it has, beside its hash.
    record.Bytes = outcome == RunOutcome::Refused ? facts.First.size() + facts.Second.size() : facts.Bytes;
    record.Blocks = facts.Blocks;
    record.Seconds = SecondsBetween(started, now);
    record.Outcome = OutcomeName(outcome);
    record.Detail = run.RecordDetail();
    record.Baud = facts.Baud;
    record.RouteCheck = run.RouteChecked();
    if (facts.HandshakeStarted)
        record.HandshakeSeconds = SecondsBetween(*facts.HandshakeStarted, facts.Identified.value_or(now));
    if (facts.TransferStarted)
        record.TransferSeconds = SecondsBetween(*facts.TransferStarted, now);
    return record;
}

} // namespace kv
