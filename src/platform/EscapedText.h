// Text from outside (a key of a configuration file, a value, a scan, a file name) as a message shows it:
// printable ASCII as it is, every other byte or character escaped, so that an escape sequence cannot
// colour or clear the terminal, a NUL cannot cut a message short and a newline cannot split it.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// Printable ASCII (space to '~') as it is; a control character (C0 or DEL) or a byte that is no part of
// valid UTF-8 as \xNN; any other character as \uNNNN (\UNNNNNNNN above U+FFFF). The result is printable
// ASCII alone.
[[nodiscard]] std::string EscapedText(std::string_view text);

} // namespace kv
