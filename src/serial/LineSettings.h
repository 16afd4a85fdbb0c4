// The parser of the port settings text "baud=%d parity=%c data=%d stop=%d" that fills a Dcb record.
#pragma once

#include "platform/ComDevice.h"

#include <string_view>

namespace kv {

// Whether the text held the four values; the values are the parser's historic 1 and 0.
enum class ParseResult { Rejected = 0, Parsed = 1 };

// Takes the values by position (baud rate, parity letter, data bits, stop bits); the names before each
// '=' are not examined. Parsed when the text held exactly four values, which are then written into the
// record's BaudRate, Parity, ByteSize and StopBits; Rejected otherwise, leaving the record as it was.
[[nodiscard]] ParseResult ParseLineSettings(std::wstring_view text, Dcb& dcb);

} // namespace kv
