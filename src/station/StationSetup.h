// A station's set-up as both front ends take it (kvuploader-cli station and kvuploader-station) once their
// options are read (src/stationoptions): the released firmware, the records file and the delivery. Each
// step that can fail gives a problem line (empty when fine); the front end prints it under its own name
// and exits with the code from ExitCodes.h.
#pragma once

#include "station/RecordDelivery.h"
#include "station/UnitRecord.h"
#include "update/FirmwareStore.h"

#include <optional>
#include <string>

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

// Where a station reads scanned serial numbers: standard input (--scans -) or a serial scanner (--scanner
// DEVICE at --scanner-baud); neither when both are unset.
struct ScanSource {
    bool Stdin = false;
    std::string Scanner;
    int ScannerBaud = 9600;
};

// --post and --post-ca, with the Authorization header's value: the service's credential
// $CREDENTIALS_DIRECTORY/post-authorization when there is one (without its trailing newline), else
// KVUPLOADER_POST_AUTHORIZATION.
PostTarget PostTargetOf(const DeliveryOptions& options);

// Why records can never reach the server as asked (see PostTargetProblem; a credential that cannot be
// read), naming where the Authorization value came from but never the value; empty when they can or none
// are posted.
[[nodiscard]] std::string DeliveryProblem(const DeliveryOptions& options);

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
// delivery the options ask for, its spool folder (the default one filled in) made ready when records are
// posted. Then gives every
// unit a stopped station left under way on that file its record (RecoverUnits, RecordsRecovery.h):
// `recovered` gets one line per record for the operator.
[[nodiscard]] std::string PrepareRecording(const std::string& recordsPath, const RecordOptions& options,
                                           RecordsFile& records, DeliverySettings& delivery,
                                           std::vector<std::string>& recovered);

} // namespace kv
