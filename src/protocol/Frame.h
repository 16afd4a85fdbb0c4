// The message format of the receiver link and the encoder that turns a command text into one message.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kv {

// One message of the receiver link, built in a fixed buffer (no allocation):
// '$' '$', two identifier letters, SubId, payload length N, N payload bytes, XOR checksum, CR LF.
struct Frame {
    std::array<std::uint8_t, 512> Bytes{};
    std::size_t Length = 0;
    const std::uint8_t* data() const { return Bytes.data(); }
    std::size_t size() const { return Length; }
};

// Builds the frame for a command text such as "SX, B1, B2": two identifier letters, then items
// B (1 byte), W (2 bytes), L (4 bytes, all low byte first) and S (the rest of the text), each after a
// ',' or ' ' separator. Never fails; a text without two letters gives zero identifier bytes.
Frame EncodeCommand(std::wstring_view commandText, std::uint8_t subId);

} // namespace kv
