// Text conversion between the window texts (wide strings) and the bytes that travel to and from the
// receiver. The "ANSI code page" is UTF-8 here; bytes that are not valid text become U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace kv {

std::string WideToAnsi(std::wstring_view text);
std::wstring AnsiToWide(std::string_view bytes);

// Whole-text comparison where ASCII letters match without regard to case (as the system's codes and
// setting names compare).
[[nodiscard]] bool EqualsIgnoringCase(std::wstring_view a, std::wstring_view b);

// The value of a hex digit of either case, -1 for any other character.
[[nodiscard]] int HexDigitValue(char c);

// printf-style formatting of a wide text ("%d", "%X", "%s" with a wide argument as "%ls").
std::wstring FormatText(const wchar_t* format, ...);

} // namespace kv
