#include "platform/TraceLog.h"

#include <algorithm>

namespace kv {

TraceLog::TraceLog(const std::filesystem::path& file) : Out(std::fopen(file.c_str(), "w")) {}

TraceLog::~TraceLog() {
    if (Out)
        std::fclose(Out);
}

void TraceLog::Stamp() {
    auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    std::fprintf(Out, "%12.6f ", elapsed);
}

void TraceLog::Event(std::string_view text) {
    if (!Out)
        return;
    Stamp();
    std::fprintf(Out, "* %.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(Out);
}

void TraceLog::Flush() {
    if (Out)
        std::fflush(Out);
}

void TraceLog::WriteFrame(char direction, const std::uint8_t* bytes, std::size_t length) {
    if (!Out)
        return;
    Stamp();
    // Identifier letters and SubId stand at bytes 2 to 4 of every frame.
    if (length >= 6)
        std::fprintf(Out, "%c %c%c %3u %3u |", direction, bytes[2], bytes[3], bytes[4], bytes[5]);
    else
        std::fprintf(Out, "%c ?? |", direction);
    // The bytes in one piece: a block is 142 of them, on the path of every block.
    static constexpr char Hex[] = "0123456789ABCDEF";
    char text[3 * 512 + 1];
    std::size_t shown = std::min(length, std::size_t{512});
    for (std::size_t i = 0; i < shown; ++i) {
        text[3 * i] = ' ';
        text[3 * i + 1] = Hex[bytes[i] >> 4];
        text[3 * i + 2] = Hex[bytes[i] & 15];
    }
    text[3 * shown] = '\n';
    std::fwrite(text, 1, 3 * shown + 1, Out);
}

} // namespace kv
