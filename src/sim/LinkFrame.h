// The receiver side of the link's frames: building the replies and reading the uploader's frames,
// blocks of up to 255 payload bytes included. Faults are reported, not dropped, so they can be shown.
// The reader is written apart from the uploader's decoder on purpose: the simulator checks the uploader,
// so a fault in the shared decoder must not hide itself here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// One frame as the receiver saw it. Fault is empty for a well-formed frame with a good checksum.
struct LinkFrame {
    std::string Id; // the two identifier letters
    std::uint8_t SubId = 0;
    std::vector<std::uint8_t> Payload;
    std::string Fault;
};

// '$' '$', the identifier, SubId, length, payload, XOR checksum, CR LF. The payload holds at most 255 bytes.
std::vector<std::uint8_t> BuildLinkFrame(std::string_view id, std::uint8_t subId,
                                         std::span<const std::uint8_t> payload);

class LinkFrameReader {
public:
    // Takes one byte; returns the frame that this byte ended, or a broken frame with its fault.
    std::optional<LinkFrame> Feed(std::uint8_t c);
    // Bytes seen outside any frame since the last call; resets the count.
    std::size_t TakeStrayBytes();

private:
    enum class Step { Hunt, SecondDollar, Letter1, Letter2, SubId, Length, Payload, Checksum, Cr, Lf };

    Step At = Step::Hunt;
    LinkFrame Current;
    std::size_t Expected = 0;
    std::uint8_t Sum = 0;
    std::uint8_t ReceivedSum = 0;
    std::size_t Stray = 0;
};

} // namespace kv
