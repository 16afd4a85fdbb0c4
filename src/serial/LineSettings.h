// The parser of the port settings text "baud=%d parity=%c data=%d stop=%d" that fills a Dcb record.
#pragma once

#include "platform/ComDevice.h"

#include <string_view>

namespace kv {

// Takes the values by position (baud rate, parity letter, data bits, stop bits); the names before each
// '=' are not examined. 1 when the text held exactly four values, which are then written into the
// record's BaudRate, Parity, ByteSize and StopBits; 0 otherwise, leaving the record as it was.
int ParseLineSettings(std::wstring_view text, Dcb& dcb);

} // namespace kv
