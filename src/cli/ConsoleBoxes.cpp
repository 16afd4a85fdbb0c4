/*
 * Turns each message box into one console line: errors go to stderr and all others to stdout. When
 * quiet, everything but errors is dropped.
 */
#include "cli/ConsoleBoxes.h"

#include "platform/Text.h"

#include <cstdio>

namespace kv::cli {

void ConsoleBoxes::Show(const std::wstring& text, const std::wstring& caption, BoxIcon icon) {
    if (Quiet && icon != BoxIcon::Error)
        return;
    if (BeforePrint)
        BeforePrint();
    std::string line = WideToAnsi(caption.empty() ? ApplicationTitle : caption) + ": " + WideToAnsi(text);
    // Trailing newlines are dropped, so each box ends in exactly one.
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    std::FILE* out = icon == BoxIcon::Error ? stderr : stdout;
    std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
}

} // namespace kv::cli
