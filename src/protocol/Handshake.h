// What the handshake that calls the receiver's boot loader sends, and the timer that repeats it.
#pragma once

#include <cstdint>
#include <string>

namespace kv {

// The handshake payload.
inline constexpr std::uint8_t HandshakeVersion[2] = {0x31, 0x36};
// The main frame's timer that repeats the handshake.
inline constexpr std::uint32_t HandshakeTimerId = 2;

// The handshake command text: "SS, B49,B54,".
std::wstring HandshakeText();

} // namespace kv
