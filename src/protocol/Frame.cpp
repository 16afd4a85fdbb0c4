#include "protocol/Frame.h"

#include "platform/Text.h"

#include <string>

namespace kv {

namespace {

constexpr std::size_t MaxTextLength = 1022;
constexpr std::size_t PayloadStart = 6;
// Items are taken only while the frame built so far holds fewer bytes than this.
constexpr std::size_t ItemLimit = 256;

bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The white space that formatted input skips before a number.
bool IsBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Payload bytes of a numeric item type letter; 0 for any other character.
std::size_t NumberWidth(char c) {
    switch (c) {
    case 'B':
    case 'b':
        return 1;
    case 'W':
    case 'w':
        return 2;
    case 'L':
    case 'l':
        return 4;
    default:
        return 0;
    }
}

// Reads a decimal number as formatted input does: leading blanks, an optional sign, digits. Returns
// the number of characters taken, 0 when no number stands there. The value keeps its low 32 bits.
std::size_t ReadNumber(std::string_view text, std::uint32_t& value) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    std::size_t firstDigit = i;
    std::uint32_t magnitude = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        magnitude = magnitude * 10 + static_cast<std::uint32_t>(text[i++] - '0');
    if (i == firstDigit)
        return 0;
    value = negative ? 0u - magnitude : magnitude;
    return i;
}

} // namespace

Frame EncodeCommand(std::wstring_view commandText, std::uint8_t subId) {
    const std::string text = WideToAnsi(commandText.substr(0, MaxTextLength));
    Frame frame;
    auto& bytes = frame.Bytes;
    bytes[0] = '$';
    bytes[1] = '$';
    std::size_t pos = 2;
    bool separatorSeen = false;
    std::size_t i = 0;
    while (i < text.size() && pos < ItemLimit) {
        const char c = text[i++];
        if (pos < PayloadStart) {
            if (IsLetter(c)) {
                bytes[pos++] = static_cast<std::uint8_t>(c);
                if (pos == 4)
                    pos = PayloadStart; // bytes 4 and 5 are filled in at the end
            }
            continue;
        }
        if (c == ',' || c == ' ') {
            separatorSeen = true;
            continue;
        }
        if (!separatorSeen)
            continue;
        if (c == 'S' || c == 's') {
            // The rest of the text, up to the same limit as numeric items.
            while (i < text.size() && pos < ItemLimit)
                bytes[pos++] = static_cast<std::uint8_t>(text[i++]);
            break;
        }
        const std::size_t width = NumberWidth(c);
        if (width == 0)
            continue;
        separatorSeen = false;
        std::uint32_t value = 0;
        const std::size_t used = ReadNumber(std::string_view(text).substr(i), value);
        if (used == 0)
            continue; // no number after the type letter: the item adds nothing
        i += used;
        for (std::size_t k = 0; k < width; ++k)
            bytes[pos++] = static_cast<std::uint8_t>(value >> (8 * k));
    }
    if (pos < PayloadStart) {
        // Fewer than two letters: the missing identifier bytes stay 0 and the payload is empty.
        pos = PayloadStart;
    }
    bytes[4] = subId;
    bytes[5] = static_cast<std::uint8_t>(pos - PayloadStart);
    std::uint8_t checksum = 0;
    for (std::size_t k = 2; k < pos; ++k)
        checksum ^= bytes[k];
    bytes[pos++] = checksum;
    bytes[pos++] = 0x0D;
    bytes[pos++] = 0x0A;
    frame.Length = pos;
    return frame;
}

} // namespace kv
