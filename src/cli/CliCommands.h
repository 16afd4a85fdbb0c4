// The subcommands of kvuploader-cli. Main parses the command line (nothing is opened or written before
// it is whole and valid) and hands each subcommand its options; each returns the process exit code and
// prints its failures on stderr.
#pragma once

#include "frame/MainFrame.h"
#include "platform/JournalStream.h"
#include "platform/SignalWatcher.h"
#include "protocol/LinkLayout.h"
#include "station/ExitCodes.h"
#include "station/RecordsReport.h"
#include "station/StationSetup.h"
#include "stationoptions/StationOptions.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace kv {
class CKorvalenFormat;
class FirmwareStore;
class PortMap;
class Registry;
} // namespace kv

namespace kv::cli {

// Which port a command uses: --port N or PATH (empty: the stored port), --device PATH maps that COM name
// to PATH for this run only.
struct PortChoice {
    std::string Port;
    std::string Device;
};

struct UpdateOptions {
    PortChoice Port;
    std::string FirmwareDir;
    std::string Sums;
    std::string SumsKey;
    std::optional<int> TimeoutSeconds;
    int StallSeconds = DefaultStallSeconds;
    std::string Transcript;
    std::string TracePath;
    std::string Records;
    RecordOptions Recording;
    bool Quiet = false;
};

struct MonitorOptions {
    PortChoice Port;
    int Baud = HandshakeBaud;
};

int RunUpdate(const UpdateOptions& options);
// The station of `options` (a reload changes them); with `quiet` only the summary and failures are
// printed.
int RunStation(StationOptions options, bool quiet);
int RunPorts(const PortMap& map);
int RunFirmwareList(const FirmwareStore& store);
// Each image with what a run would do with it against the store's checksum list: ok, mismatch or not
// listed (absent from a folder that holds only some); ExitFirmwareUnusable when any would be refused.
int RunFirmwareVerify(const FirmwareStore& store);
int RunFirmwareDump(const FirmwareStore& store, const std::string& name);
int RunFrameEncode(int subId, const std::string& text);
int RunFrameDecode(bool hex, bool verbose);
int RunMonitor(const MonitorOptions& options);
// `records` (may be empty): recovers that records file's units first (RecordsRecovery.h).
int RunRecordsPush(const DeliveryOptions& options, const std::string& records);
// The summary of `files` (with options.By, one line per group), or with csv one row per record.
int RunReport(const std::vector<std::string>& files, bool csv, ReportOptions options);

// Prints a line (its newline added) on stdout or stderr and flushes it; when that stream is the journal,
// each line of it begins with the priority's prefix.
void PrintLine(std::FILE* stream, LinePriority priority, const std::string& line);
// Prints "kvuploader-cli: <message>" on stderr, an error for the journal.
void PrintError(const std::string& message);
// The same with another priority: a warning, or information.
void PrintNote(LinePriority priority, const std::string& message);
// A write to stdout failed with this errno (0: unknown): says so and gives the exit code, 1 unless the
// command failed already. A reader that went away (`| head`, EPIPE) took what it wanted: no failure.
int OutputFailed(int error, int status);
// Prints the frame the decoder just reported: letters, SubId, length, payload bytes in hex.
void PrintDecodedFrame(const CKorvalenFormat& decoder);

} // namespace kv::cli
