// Why the station window does not start when the released firmware's checksum list cannot be used, for
// the operator: a box in the user's language above the problem line the command line prints.
#pragma once

#include <QString>
#include <string>

namespace kv {

// The box's text: what it means for the station and, for a failed signature check, which check, in the
// user's language; then `problem` (the line LoadReleasedFirmware gives) as it is, naming the files.
QString FirmwareRefusalText(const std::string& problem);

// Shows that text in a modal box and returns once the operator closed it.
void ShowFirmwareRefusal(const std::string& problem);

} // namespace kv
