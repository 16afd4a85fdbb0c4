/*
 * Estimates the seconds a transfer still needs from its rate since the first mark, and writes
 * seconds as minutes and seconds.
 */
#include "run/TimeLeft.h"

namespace kv {

std::optional<int> SecondsLeft(const TransferMark& first, std::uint32_t position, std::uint32_t upper,
                               std::chrono::steady_clock::time_point now) {
    if (upper > 0 && position >= upper)
        return 0;
    const double elapsed = std::chrono::duration<double>(now - first.Time).count();
    if (position <= first.Position || elapsed <= 0)
        return std::nullopt;
    // Mark at 1000 bytes, now 3000 of 11000 after 4 s: 4 * 8000 / 2000 = 16.0, plus 0.5, truncated
    // to 16.
    return static_cast<int>(elapsed * (upper - position) / (position - first.Position) + 0.5);
}

std::string MinutesAndSeconds(int seconds) {
    // 65 seconds: "5" gets a leading zero, giving "1:05".
    const std::string second = std::to_string(seconds % 60);
    return std::to_string(seconds / 60) + ":" + (second.size() < 2 ? "0" : "") + second;
}

} // namespace kv
