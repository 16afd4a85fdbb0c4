// Why a serial device cannot be opened, in the words the operator reads (through the text pack).
#pragma once

#include "platform/ComOpenError.h"

#include <string>

namespace kv {

// Why a device cannot be opened, without its path: "busy: <holder>" for a busy one ("busy: in use by
// another program" when the holder is not known), else the reason with the detail (the system's text) in
// parentheses; empty for None.
std::string OpenErrorReason(ComOpenError error, const std::string& detail);
// One line naming why the device at path could not be opened: "<path>: <reason>". An empty path means no
// device is mapped to the name.
std::string DescribeOpenError(ComOpenError error, const std::string& path, const std::string& detail);

} // namespace kv
