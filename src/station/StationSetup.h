// A station's set-up as both front ends take it (kvuploader-cli station and kvuploader-station) once their
// options are read (src/stationoptions): the records file and the delivery. Each step that can fail gives
// a problem line (empty when fine); the front end prints it under its own name and exits with the code
// from ExitCodes.h.
#pragma once

#include "delivery/DeliveryOptions.h"
#include "delivery/RecordDelivery.h"
#include "records/UnitRecord.h"

#include <optional>
#include <string>

namespace kv {

class RecordsFile;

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

// The identity the options give a record, made by `tool` ("kvuploader-cli 1.2.0").
RecordIdentity IdentityOf(const RecordOptions& options, const std::string& tool);

// Where the records go: opens `recordsPath` for appending (an empty path keeps no file) and gives the
// delivery the options ask for, its spool folder (the default one filled in) made ready when records are
// posted. Then gives every unit a stopped station left under way on that file its record (RecoverUnits,
// RecordsRecovery.h, into this delivery's spool): `recovered` gets one line per record for the operator.
[[nodiscard]] std::string PrepareRecording(const std::string& recordsPath, const RecordOptions& options,
                                           RecordsFile& records, DeliverySettings& delivery,
                                           std::vector<std::string>& recovered);

} // namespace kv
