#include "protocol/Frame.h"

#include "platform/Text.h"

#include <algorithm>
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

// A decimal number as formatted input reads it: leading blanks, an optional sign, digits.
struct Number {
    std::size_t Used = 0;    // characters taken; 0 when no number stands there
    std::uint32_t Value = 0; // its low 32 bits
    bool Negative = false;
    std::uint64_t Magnitude = 0; // stops growing at MagnitudeCap, far beyond any item's range
};

constexpr std::uint64_t MagnitudeCap = std::uint64_t{1} << 40;

Number ReadNumber(std::string_view text) {
    Number number;
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        number.Negative = text[i++] == '-';
    const std::size_t firstDigit = i;
    std::uint32_t low = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto digit = static_cast<std::uint32_t>(text[i] - '0');
        low = low * 10 + digit;
        number.Magnitude = std::min(number.Magnitude * 10 + digit, MagnitudeCap);
    }
    if (i == firstDigit)
        return {};
    number.Used = i;
    number.Value = number.Negative ? 0u - low : low;
    return number;
}

// Whether an item of this many bytes holds the number, read as signed or unsigned.
bool Fits(const Number& number, std::size_t width) {
    const std::uint64_t range = std::uint64_t{1} << (8 * width);
    return number.Negative ? number.Magnitude <= range / 2 : number.Magnitude < range;
}

} // namespace

Frame EncodeCommand(std::wstring_view commandText, std::uint8_t subId, std::vector<EncodeNote>* notes) {
    using enum EncodeNote::Kind;
    const std::string text = WideToAnsi(commandText.substr(0, MaxTextLength));
    const auto note = [&](EncodeNote::Kind what, std::size_t position, std::size_t length) {
        if (notes != nullptr)
            notes->push_back({what, position, text.substr(position, length)});
    };
    if (notes != nullptr && commandText.size() > MaxTextLength)
        notes->push_back({TextCut, text.size(), WideToAnsi(commandText.substr(MaxTextLength))});
    Frame frame;
    auto& bytes = frame.Bytes;
    bytes[0] = '$';
    bytes[1] = '$';
    std::size_t pos = 2;
    bool separatorSeen = false;
    bool textItem = false;
    std::size_t i = 0;
    while (i < text.size() && pos < ItemLimit) {
        const std::size_t at = i;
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
        const bool isText = c == 'S' || c == 's';
        const std::size_t width = NumberWidth(c);
        if (!separatorSeen) {
            if (isText || width != 0)
                note(NoSeparator, at, 1);
            continue;
        }
        if (isText) {
            // The rest of the text, up to the same limit as numeric items.
            textItem = true;
            while (i < text.size() && pos < ItemLimit)
                bytes[pos++] = static_cast<std::uint8_t>(text[i++]);
            break;
        }
        if (width == 0)
            continue;
        separatorSeen = false;
        const Number number = ReadNumber(std::string_view(text).substr(i));
        if (number.Used == 0) {
            note(NoNumber, at, 1); // the item adds nothing
            continue;
        }
        if (notes != nullptr && !Fits(number, width))
            note(NumberWraps, at, 1 + number.Used);
        i += number.Used;
        for (std::size_t k = 0; k < width; ++k)
            bytes[pos++] = static_cast<std::uint8_t>(number.Value >> (8 * k));
    }
    // Separators alone after the last item lose nothing; the rest of a text item does.
    if (i < text.size() && (textItem || text.find_first_not_of(", ", i) != std::string::npos))
        note(FrameFull, i, std::string::npos);
    if (pos < PayloadStart) {
        // Fewer than two letters: the missing identifier bytes stay 0 and the payload is empty.
        note(MissingLetter, text.size(), 0);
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
