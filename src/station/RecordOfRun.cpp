/*
 * Builds the record of one ended update run from the run's own facts, the port's USB details and
 * two clocks, and finds the socket name behind a tty. Durations come from the steady clock, so a
 * change of the wall clock does not bend them; only the record's Time uses the system clock.
 */
#include "station/RecordOfRun.h"

#include "platform/PortDetails.h"
#include "station/RecordId.h"

#include <cstdlib>
#include <filesystem>

namespace kv {

namespace {

using SteadyClock = std::chrono::steady_clock;

double SecondsBetween(SteadyClock::time_point from, SteadyClock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

} // namespace

std::string SocketFolder() {
    // The variable wins only when it is set and not empty.
    const char* folder = std::getenv("KVUPLOADER_SOCKET_FOLDER");
    return folder && *folder ? folder : "/dev/serial/by-path";
}

// Scans the folder for entries whose resolved path is the tty; when several match, the smallest
// name wins, so the answer does not hang on directory order. A folder that cannot be read, or no
// match, gives an empty name.
std::string SocketOf(const std::string& tty, const std::string& folder) {
    std::string socket;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::error_code unresolved;
        std::string name = SocketName(entry.path().filename().string());
        // An entry whose link cannot be resolved is passed over.
        if (std::filesystem::canonical(entry.path(), unresolved).string() == tty && !unresolved &&
            (socket.empty() || name < socket))
            socket = name;
    }
    return socket;
}

UnitRecord RecordOfRun(const UpdateRun& run, RunOutcome outcome, const std::string& device,
                       const std::string& tty, const std::string& socket, SteadyClock::time_point started) {
    // One instant ends every duration, so seconds, handshake and transfer agree with each other.
    const SteadyClock::time_point now = SteadyClock::now();
    UnitRecord record;
    // Without random bytes the record goes without an id: it is still written, and the spool refuses it.
    record.RecordId = NewRecordId().value_or(std::string());
    record.Time = std::chrono::system_clock::now();
    record.Device = device;
    record.Tty = tty;
    record.Socket = socket;
    // The USB part is filled only when a vendor was found; otherwise the record has none.
    PortDetails details = ReadPortDetails(tty);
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
    // The handshake ends where the transfer began, or at the end of the run when no transfer ever
    // started.
    if (facts.HandshakeStarted)
        record.HandshakeSeconds =
            SecondsBetween(*facts.HandshakeStarted, facts.TransferStarted.value_or(now));
    if (facts.TransferStarted)
        record.TransferSeconds = SecondsBetween(*facts.TransferStarted, now);
    return record;
}

} // namespace kv
