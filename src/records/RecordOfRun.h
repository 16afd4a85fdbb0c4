// The record of one ended update run, as a station and `update --records` both write it.
#pragma once

#include "records/UnitRecord.h"
#include "run/UpdateRun.h"

#include <chrono>
#include <string>

namespace kv {

// Where adapters are named by the USB socket they are plugged into: KVUPLOADER_SOCKET_FOLDER when set (a
// test's fake folder), else /dev/serial/by-path.
std::string SocketFolder();

// The socket of a device node: the name of a link in `folder` that leads to it, as SocketName gives it (a
// socket's "-usb-" and "-usbv2-" links name it alike; other links the first by name); empty when none
// does. Looked up when the run starts, while the adapter is surely there.
std::string SocketOf(const std::string& tty, const std::string& folder);

// The values the outcome's reason names, taken from the ended run.
OutcomeValues ValuesOfRun(const UpdateRun& run, RunOutcome outcome);

// What the run itself tells: the device, the adapter behind it and its socket, the image, the hash, the
// counts, the outcome and its detail, the line speed and the times, with a new record id. The caller adds
// the identity and the attempt.
UnitRecord RecordOfRun(const UpdateRun& run, RunOutcome outcome, const std::string& device,
                       const std::string& tty, const std::string& socket,
                       std::chrono::steady_clock::time_point started);

} // namespace kv
