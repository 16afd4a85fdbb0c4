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

// The texts this program added to the window (why a port cannot be opened, a stalled or lost run, the
// refusal of test images, settings that cannot be saved) follow the window's language pack: the window
// installs a translator, once, before it shows anything. Without one (the command line, station records)
// they stay English. They are written LocalText("kv::CoreTexts", "...") with both literals in place, so
// that the pack's tools find them; formats keep their printf directives.
using TextTranslator = std::wstring (*)(const char* context, const char* english);
void SetTextTranslator(TextTranslator translator);
std::wstring LocalText(const char* context, const char* english);
// Marks such a text for the pack's tools where it is kept now and passed to LocalText later.
constexpr const char* MarkText(const char*, const char* english) {
    return english;
}

} // namespace kv
