// How long the rest of a transfer takes, at its rate so far counted from its first progress: the
// handshake and the image's selection before it do not count. The command line's views and the station
// window all tell the time left this way.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kv {

// Where and when the transfer's progress was first seen.
struct TransferMark {
    std::chrono::steady_clock::time_point Time;
    std::uint32_t Position = 0;
};

// Whole seconds left (rounded) at `now` with `position` of `upper` bytes sent; 0 once all were sent;
// nothing while the rate cannot be told (no byte or no time since the mark).
[[nodiscard]] std::optional<int> SecondsLeft(const TransferMark& first, std::uint32_t position,
                                             std::uint32_t upper, std::chrono::steady_clock::time_point now);

// "1:05"
std::string MinutesAndSeconds(int seconds);

} // namespace kv
