// Why the station window does not start when the released firmware cannot be taken (its checksum list
// cannot be used, or the release does not hold the images the list names), for the operator: a box in
// the user's language above the problem line the command line prints.
#pragma once

#include "update/ReleasedFirmware.h"

#include <QString>
#include <string>

namespace kv {

// The box's text: what the fault means for the station and, for a failed signature check, which check,
// in the user's language; then the release's problem line (LoadReleasedFirmware) as it is, naming the
// files.
QString FirmwareRefusalText(const ReleasedFirmware& release);

// Shows that text in a modal box and returns once the operator closed it.
void ShowFirmwareRefusal(const ReleasedFirmware& release);

} // namespace kv
