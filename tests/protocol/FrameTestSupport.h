// Building raw frames and feeding them to the decoder, for the protocol tests.
#pragma once

#include "protocol/Frame.h"
#include "protocol/KorvalenFormat.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kv::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes ToBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

inline Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A frame built byte by byte, independent of the encoder. lengthByte defaults to the payload's size.
inline Bytes RawFrame(std::string_view id, std::uint8_t subId, const Bytes& payload, int lengthByte = -1) {
    Bytes frame = {'$',
                   '$',
                   static_cast<std::uint8_t>(id[0]),
                   static_cast<std::uint8_t>(id[1]),
                   subId,
                   static_cast<std::uint8_t>(lengthByte < 0 ? payload.size() : lengthByte)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    std::uint8_t checksum = 0;
    for (std::size_t k = 2; k < frame.size(); ++k)
        checksum ^= frame[k];
    frame.insert(frame.end(), {checksum, 0x0D, 0x0A});
    return frame;
}

inline Bytes Filled(std::size_t count, std::uint8_t first = 0x30) {
    Bytes payload(count);
    for (std::size_t k = 0; k < count; ++k)
        payload[k] = static_cast<std::uint8_t>(first + k);
    return payload;
}

// A frame as the decoder reported it.
struct Reported {
    std::string Id;
    std::uint8_t SubId = 0;
    Bytes Payload;
    bool operator==(const Reported&) const = default;
};

inline void PrintTo(const Reported& r, std::ostream* os) {
    *os << r.Id << " sub " << int(r.SubId) << " payload " << r.Payload.size();
}

inline Reported Current(const CKorvalenFormat& decoder) {
    return {std::string{char(decoder.FirstLetter()), char(decoder.SecondLetter())}, decoder.SubId(),
            Bytes(decoder.Payload(), decoder.Payload() + decoder.PayloadLength())};
}

// Feeds the bytes one by one and collects the frames reported, checking the place count throughout.
inline std::vector<Reported> Feed(CKorvalenFormat& decoder, const Bytes& bytes) {
    std::vector<Reported> reported;
    for (std::uint8_t c : bytes) {
        if (decoder.InputByte(c))
            reported.push_back(Current(decoder));
        EXPECT_GE(decoder.ReceiveCount(), 0);
        EXPECT_LE(decoder.ReceiveCount(), 64);
    }
    return reported;
}

} // namespace kv::test
