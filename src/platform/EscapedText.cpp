#include "platform/EscapedText.h"

#include <cstdint>
#include <cstdio>

namespace kv {

namespace {

// The character of the valid UTF-8 sequence at the start of `text` and its length in bytes; length 0 when
// the bytes there are no valid sequence (a stray continuation byte, an overlong form, a surrogate, beyond
// U+10FFFF, cut short).
struct Decoded {
    std::uint32_t Code = 0;
    std::size_t Length = 0;
};

Decoded DecodeUtf8(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t code = 0, least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1Fu, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0Fu, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07u, least = 0x10000;
    }
    if (length == 0 || text.size() < length)
        return {};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return {};
        code = code << 6 | (byte(i) & 0x3Fu);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return {};
    return {code, length};
}

} // namespace

std::string EscapedText(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    char escape[16];
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            shown += static_cast<char>(c);
            ++i;
            continue;
        }
        const Decoded character = c < 0x80 ? Decoded{} : DecodeUtf8(text.substr(i));
        if (character.Length == 0) {
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            ++i;
        } else {
            std::snprintf(escape, sizeof escape, character.Code > 0xFFFF ? "\\U%08x" : "\\u%04x",
                          static_cast<unsigned>(character.Code));
            i += character.Length;
        }
        shown += escape;
    }
    return shown;
}

} // namespace kv
