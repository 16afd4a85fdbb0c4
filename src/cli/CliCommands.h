// The subcommands of kvuploader-cli. Main parses the command line (nothing is opened or written before
// it is whole and valid) and hands each subcommand its options; each returns the process exit code and
// prints its failures on stderr.
#pragma once

#include "frame/MainFrame.h"
#include "platform/SignalWatcher.h"
#include "protocol/LinkLayout.h"
#include "station/ExitCodes.h"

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

// Where records go beyond the records file: the line's server, and the spool that holds them until it
// took them.
struct DeliveryOptions {
    std::string Post;   // URL; empty: records are not posted
    std::string PostCa; // a private CA's certificates
    std::string Spool;  // empty: the default folder
};

// What fills a record beyond the run's facts, and where it goes besides the records file.
struct RecordOptions {
    std::string Station; // empty: the host name
    std::optional<std::string> Operator;
    std::optional<std::string> WorkOrder;
    std::string OnResult;
    DeliveryOptions Delivery;
};

struct UpdateOptions {
    PortChoice Port;
    std::string FirmwareDir;
    std::string Sums;
    std::optional<int> TimeoutSeconds;
    int StallSeconds = DefaultStallSeconds;
    std::string Transcript;
    std::string TracePath;
    std::string Records;
    RecordOptions Recording;
    bool Quiet = false;
};

struct StationOptions {
    std::string Records;
    std::string WatchDir;
    std::optional<int> Units;
    int StallSeconds = DefaultStallSeconds;
    std::optional<int> TimeoutSeconds;
    std::string FirmwareDir;
    std::string Sums;
    RecordOptions Recording;
    bool Quiet = false;
    std::vector<std::string> Devices;
};

struct MonitorOptions {
    PortChoice Port;
    int Baud = HandshakeBaud;
};

int RunUpdate(const UpdateOptions& options);
int RunStation(const StationOptions& options);
int RunPorts(const PortMap& map);
int RunFirmwareList(const FirmwareStore& store);
int RunFirmwareDump(const FirmwareStore& store, const std::string& name);
int RunFrameEncode(int subId, const std::string& text);
int RunFrameDecode(bool hex, bool verbose);
int RunMonitor(const MonitorOptions& options);
int RunRecordsPush(const DeliveryOptions& options);
int RunReport(const std::vector<std::string>& files, bool csv);

// Prints "kvuploader-cli: <message>" on stderr.
void PrintError(const std::string& message);
// A write to stdout failed with this errno (0: unknown): says so and gives the exit code, 1 unless the
// command failed already. A reader that went away (`| head`, EPIPE) took what it wanted: no failure.
int OutputFailed(int error, int status);
// Prints the frame the decoder just reported: letters, SubId, length, payload bytes in hex.
void PrintDecodedFrame(const CKorvalenFormat& decoder);

} // namespace kv::cli
