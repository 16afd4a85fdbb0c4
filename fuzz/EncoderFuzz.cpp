// Encodes arbitrary command texts (the first byte is the SubId) and checks that every frame is whole,
// the same when the encoder lists its notes, and read back by the decoder when short enough.
#include "FuzzSupport.h"
#include "platform/Text.h"
#include "protocol/Frame.h"
#include "protocol/KorvalenFormat.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace {

using kv::fuzz::Check;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t subId = data[0];
    const std::wstring text =
        kv::AnsiToWide(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    const kv::Frame frame = kv::EncodeCommand(text, subId);
    // Listing what was dropped or changed never changes the frame.
    std::vector<kv::EncodeNote> notes;
    const kv::Frame listed = kv::EncodeCommand(text, subId, &notes);
    Check(
        std::equal(frame.data(), frame.data() + frame.size(), listed.data(), listed.data() + listed.size()));

    const std::size_t length = frame.size();
    Check(length >= 9 && length <= frame.Bytes.size());
    Check(frame.Bytes[0] == '$' && frame.Bytes[1] == '$');
    Check(frame.Bytes[4] == subId);
    Check(frame.Bytes[5] == length - 9);
    std::uint8_t checksum = 0;
    for (std::size_t k = 2; k < length - 3; ++k)
        checksum ^= frame.Bytes[k];
    Check(frame.Bytes[length - 3] == checksum);
    Check(frame.Bytes[length - 2] == 0x0D && frame.Bytes[length - 1] == 0x0A);

    auto decoder = std::make_unique<kv::CKorvalenFormat>();
    const bool reportable = length - 9 <= 56 && (subId & 0x08) == 0;
    // The decoder gives up a payload of 60 bytes or more at its 65th byte; a frame held in the rest of
    // it may then be reported.
    const bool givenUp = length - 9 >= 60;
    for (std::size_t k = 0; k < length; ++k) {
        const bool reported = decoder->InputByte(frame.Bytes[k]);
        Check(givenUp ? !reported || k >= 65 : reported == (reportable && k == length - 1));
    }
    if (reportable) {
        Check(decoder->FirstLetter() == frame.Bytes[2] && decoder->SecondLetter() == frame.Bytes[3]);
        Check(std::equal(decoder->Payload(), decoder->Payload() + decoder->PayloadLength(), frame.data() + 6,
                         frame.data() + length - 3));
    }
    return 0;
}
