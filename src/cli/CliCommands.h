// The subcommands of kvuploader-cli. Main parses the command line (nothing is opened or written before
// it is whole and valid) and hands each subcommand its options; each returns the process exit code and
// prints its failures on stderr (CliOutput.h).
#pragma once

#include "cli/CliOutput.h"
#include "frame/MainFrame.h"
#include "platform/SignalWatcher.h"
#include "protocol/LinkLayout.h"
#include "report/RecordsReport.h"
#include "run/ExitCodes.h"
#include "station/StationSetup.h"
#include "stationoptions/StationOptions.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kv {
class FirmwareStore;
struct ReleasedFirmware;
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
    std::filesystem::path Settings; // the settings file (Registry::DefaultPath)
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
    std::string Events; // live events' file, "-" for standard output; empty: none
    bool Quiet = false;
};

struct MonitorOptions {
    std::filesystem::path Settings;
    PortChoice Port;
    int Baud = HandshakeBaud;
};

int RunUpdate(const UpdateOptions& options);
// The station of `options` (a reload changes them) with the settings file `settings`; with `quiet` only
// the summary and failures are printed.
int RunStation(StationOptions options, bool quiet, const std::filesystem::path& settings);
int RunPorts(const PortMap& map);
int RunFirmwareList(const FirmwareStore& store);
// Each image with what a run would do with it against the store's checksum list: ok, mismatch or not
// listed (absent from a folder that holds only some); ExitFirmwareUnusable when any would be refused, and
// whenever a station would not take the release (an image it lists is missing, damaged or another).
int RunFirmwareVerify(const ReleasedFirmware& release);
int RunFirmwareDump(const FirmwareStore& store, const std::string& name);
int RunFrameEncode(int subId, const std::string& text);
int RunFrameDecode(bool hex, bool verbose);
int RunMonitor(const MonitorOptions& options);
// `records` (may be empty): recovers that records file's units first (RecordsRecovery.h).
int RunRecordsPush(const DeliveryOptions& options, const std::string& records);
// The summary of `files` (with options.By, one line per group), or with csv one row per record, or with a
// page's path that page (ReportHtml.h).
int RunReport(const std::vector<std::string>& files, bool csv, const std::string& page,
              ReportOptions options);

} // namespace kv::cli
