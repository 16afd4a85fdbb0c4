// A station's set-up as both front ends take it (kvuploader-cli station and kvuploader-station): the options
// with their defaults, help texts and checks, the released firmware, the records file and the delivery.
// Each step that can fail gives a problem line (empty when fine); the front end prints it under its own
// name and exits with the code from ExitCodes.h.
#pragma once

#include "frame/MainFrame.h"
#include "station/RecordDelivery.h"
#include "station/UnitRecord.h"
#include "update/FirmwareStore.h"

#include <optional>
#include <string>
#include <vector>

namespace kv {

class RecordsFile;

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

struct StationOptions {
    std::string Records; // empty: no file (the command line) or the day's file (the window)
    std::string WatchDir;
    std::optional<int> Units; // with WatchDir: end after this many units
    int StallSeconds = DefaultStallSeconds;
    std::optional<int> TimeoutSeconds;
    std::string FirmwareDir; // empty: the firmware built in
    std::string Sums;        // the checksum list; empty: DIR/SHA256SUMS of FirmwareDir when present
    std::string SumsKey;     // the list must be signed by this key (or one in this folder); empty: unsigned
    std::string Metrics;     // the Prometheus text file; empty: none
    RecordOptions Recording;
    bool RequireSerial = false; // a unit starts only once its label was scanned
    std::string SerialPattern;  // a scan must match it whole (ECMAScript); empty: any
    std::vector<std::string> Devices;
};

inline constexpr int MaxStallSeconds = 86400;
inline constexpr int MaxTimeoutSeconds = 86400 * 365;
inline constexpr int MaxUnits = 1000000;

// The help of the options both front ends offer, so that they say the same.
namespace StationHelp {
inline constexpr const char* Units = "with --watch: end after N units";
inline constexpr const char* Stall = "per unit, as for update (default 10)";
inline constexpr const char* Timeout = "bound on each unit's run";
inline constexpr const char* FirmwareDir = "load <Name>.bin firmware files from DIR";
inline constexpr const char* SumsKey =
    "take the checksum list only with a valid Ed25519 signature (<list>.sig) by the public key in KEY "
    "(or by one of the .pem keys in the folder KEY)";
inline constexpr const char* Station = "the station's name in records (default: the host name)";
inline constexpr const char* Operator = "the operator's name in records";
inline constexpr const char* WorkOrder = "the work order in records";
inline constexpr const char* OnResult =
    "run /bin/sh -c CMD for each record, the record on its stdin (stopped after 30 s)";
inline constexpr const char* Post = "send each record to URL (HTTP POST of its JSON line)";
inline constexpr const char* PostCa = "trust the CA certificates in FILE for --post";
inline constexpr const char* Spool =
    "keep records the server has not taken in DIR (default $XDG_STATE_HOME/kvuploader/spool)";
inline constexpr const char* RequireSerial =
    "start a unit only once its label was scanned; a unit plugged in before waits for its scan";
inline constexpr const char* SerialPattern =
    "take only scans that match RE whole (ECMAScript regular expression); others are refused";
inline constexpr const char* Metrics =
    "write the station's metrics to FILE in Prometheus' text format, after each unit and every 15 s";
} // namespace StationHelp

// --post and --post-ca, with the Authorization header's value: the service's credential
// $CREDENTIALS_DIRECTORY/post-authorization when there is one (without its trailing newline), else
// KVUPLOADER_POST_AUTHORIZATION.
PostTarget PostTargetOf(const DeliveryOptions& options);

// Why records can never reach the server as asked (see PostTargetProblem; a credential that cannot be
// read), naming where the Authorization value came from but never the value; empty when they can or none
// are posted.
[[nodiscard]] std::string DeliveryProblem(const DeliveryOptions& options);

// What the options cannot mean, before anything is opened: neither devices nor a folder to watch, a number
// of units without a folder, a signing key without a checksum list, a server that records can never reach,
// a serial pattern that is no regular expression, a metrics file in no folder.
[[nodiscard]] std::string StationOptionsProblem(const StationOptions& options);

// The identity the options give a record, made by `tool` ("kvuploader-cli 1.2.0").
RecordIdentity IdentityOf(const RecordOptions& options, const std::string& tool);

// --sums-key given, but no checksum list for it to sign: neither `sums` nor the folder's SHA256SUMS.
[[nodiscard]] std::string SumsKeyProblem(const std::string& folder, const std::string& sums,
                                         const std::string& sumsKey);

// The firmware of a folder (built in for none), bound to the released firmware's checksum list: `sums`,
// else the folder's SHA256SUMS when it has one. With `sumsKey` the list is taken only when signed by it.
struct ReleasedFirmware {
    FirmwareStore Store = FirmwareStore::BuiltIn();
    std::string Problem; // the checksum list cannot be used
};
[[nodiscard]] ReleasedFirmware LoadReleasedFirmware(const std::string& folder, const std::string& sums,
                                                    const std::string& sumsKey);

// Where the records go: opens `recordsPath` for appending (an empty path keeps no file) and gives the
// delivery the options ask for, its spool folder made ready when records are posted. Then gives every
// unit a stopped station left under way on that file its record (RecoverUnits, RecordsRecovery.h):
// `recovered` gets one line per record for the operator.
[[nodiscard]] std::string PrepareRecording(const std::string& recordsPath, const RecordOptions& options,
                                           RecordsFile& records, DeliverySettings& delivery,
                                           std::vector<std::string>& recovered);

} // namespace kv
