/*
 * Builds the receiver's reply frames and reads the uploader's frames one byte at a time. The
 * reader is a state machine over Step. It collects the identifier, SubId, length and payload into
 * Current while XOR-ing them into Sum, then compares the checksum and expects CR LF. Bytes between
 * frames are counted until TakeStrayBytes collects them.
 */
#include "sim/LinkFrame.h"

#include <cstdio>

namespace kv {

std::vector<std::uint8_t> BuildLinkFrame(std::string_view id, std::uint8_t subId,
                                         std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> bytes{'$',
                                    '$',
                                    static_cast<std::uint8_t>(id[0]),
                                    static_cast<std::uint8_t>(id[1]),
                                    subId,
                                    static_cast<std::uint8_t>(payload.size())};
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    std::uint8_t sum = 0;
    // The checksum covers everything after the two '$': identifier, SubId, length and payload.
    for (std::size_t k = 2; k < bytes.size(); ++k)
        sum ^= bytes[k];
    bytes.insert(bytes.end(), {sum, 0x0D, 0x0A});
    return bytes;
}

std::optional<LinkFrame> LinkFrameReader::Feed(std::uint8_t c) {
    // Relies on Letter1 through Payload being consecutive in Step, so the dollars, the checksum
    // byte and CR LF never enter the sum.
    if (At >= Step::Letter1 && At <= Step::Payload)
        Sum ^= c;
    switch (At) {
    case Step::Hunt:
        if (c == '$')
            At = Step::SecondDollar;
        else
            ++Stray;
        return std::nullopt;
    case Step::SecondDollar:
        if (c == '$') {
            Current = LinkFrame{};
            Sum = 0;
            At = Step::Letter1;
        } else {
            // Counts both the first '$' and the non-'$' byte that followed it.
            Stray += 2;
            At = Step::Hunt;
        }
        return std::nullopt;
    case Step::Letter1:
    case Step::Letter2:
        Current.Id.push_back(static_cast<char>(c));
        At = At == Step::Letter1 ? Step::Letter2 : Step::SubId;
        return std::nullopt;
    case Step::SubId:
        Current.SubId = c;
        At = Step::Length;
        return std::nullopt;
    case Step::Length:
        Expected = c;
        // A zero length goes straight to the checksum, since Payload would never reach its count.
        At = c == 0 ? Step::Checksum : Step::Payload;
        return std::nullopt;
    case Step::Payload:
        Current.Payload.push_back(c);
        if (Current.Payload.size() == Expected)
            At = Step::Checksum;
        return std::nullopt;
    case Step::Checksum:
        ReceivedSum = c;
        At = Step::Cr;
        return std::nullopt;
    case Step::Cr:
        if (c == 0x0D) {
            At = Step::Lf;
            return std::nullopt;
        }
        // Any other byte where CR or LF belongs falls through to the fault below and is consumed
        // with the frame, even if it is a '$'.
        break;
    case Step::Lf:
        if (c == 0x0A) {
            At = Step::Hunt;
            // A bad checksum still returns the frame, with Fault set.
            if (ReceivedSum != Sum) {
                char text[64];
                std::snprintf(text, sizeof text, "bad checksum 0x%02X, expected 0x%02X", ReceivedSum, Sum);
                Current.Fault = text;
            }
            return std::move(Current);
        }
        break;
    }
    // A frame that does not end in CR LF where its length byte says.
    At = Step::Hunt;
    Current.Fault = "frame not ended by CR LF where its length byte says";
    return std::move(Current);
}

std::size_t LinkFrameReader::TakeStrayBytes() {
    const std::size_t count = Stray;
    Stray = 0;
    return count;
}

} // namespace kv
