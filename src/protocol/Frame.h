// The message format of the receiver link and the encoder that turns a command text into one message.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// One message of the receiver link, built in a fixed buffer (no allocation):
// '$' '$', two identifier letters, SubId, payload length N, N payload bytes, XOR checksum, CR LF.
struct Frame {
    std::array<std::uint8_t, 512> Bytes{};
    std::size_t Length = 0;
    const std::uint8_t* data() const { return Bytes.data(); }
    std::size_t size() const { return Length; }
};

// Something of a command text that the encoder dropped, cut or changed, for tools that warn about it.
struct EncodeNote {
    enum class Kind {
        TextCut,       // the text is over 1022 characters; Item is the part ignored
        MissingLetter, // fewer than two identifier letters: the missing bytes are 0; Item is empty
        NoSeparator,   // a type letter with no ',' or ' ' before it is passed over; Item is the letter
        NoNumber,      // a B, W or L with no number after it adds nothing; Item is the letter
        NumberWraps,   // a number too big for its item gives only its low bytes; Item is letter and number
        FrameFull,     // the rest of the text does not fit in the frame and is ignored; Item is that rest
    };
    Kind What;
    std::size_t Position; // Item's byte offset in the text as converted (UTF-8)
    std::string Item;
    bool operator==(const EncodeNote&) const = default;
};

// Builds the frame for a command text such as "SX, B1, B2": two identifier letters, then items
// B (1 byte), W (2 bytes), L (4 bytes, all low byte first) and S (the rest of the text), each after a
// ',' or ' ' separator. Never fails; a text without two letters gives zero identifier bytes. With notes
// given, it also lists there what of the text it dropped, cut or changed (the frame is the same).
Frame EncodeCommand(std::wstring_view commandText, std::uint8_t subId,
                    std::vector<EncodeNote>* notes = nullptr);

} // namespace kv
