/*
 * Converts wide strings to and from UTF-8, putting U+FFFD in place of anything it cannot encode or
 * decode, and offers ASCII-only case-insensitive comparison, printf-style wide formatting, a
 * process-wide translator for LocalText and hex digit values.
 */
#include "platform/Text.h"

#include <atomic>
#include <cstdarg>
#include <cwchar>
#include <vector>

namespace kv {

std::string WideToAnsi(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        // Each wide character is taken as one code point; surrogate values and values beyond
        // 0x10FFFF become U+FFFD.
        auto c = static_cast<char32_t>(wc);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // Two bytes hold 11 bits: U+00E9 becomes 0xC3 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::wstring AnsiToWide(std::string_view bytes) {
    std::wstring out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        auto b = static_cast<unsigned char>(bytes[i]);
        // The lead byte gives the count of continuation bytes; a continuation byte or 0xF8 and
        // above has none and gives -1.
        int extra = b < 0x80             ? 0
                    : (b & 0xE0) == 0xC0 ? 1
                    : (b & 0xF0) == 0xE0 ? 2
                    : (b & 0xF8) == 0xF0 ? 3
                                         : -1;
        // Each byte of a bad lead or a sequence cut off by the end becomes its own U+FFFD, and
        // decoding resumes at the next byte.
        if (extra < 0 || i + extra >= bytes.size()) {
            out += L'\uFFFD';
            ++i;
            continue;
        }
        // The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for
        // four.
        char32_t c = extra == 0 ? b : b & (0x3F >> extra);
        bool valid = true;
        for (int k = 1; k <= extra; ++k) {
            auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            c = (c << 6) | (next & 0x3F);
        }
        // Overlong forms are rejected: 0xC0 0x80 decodes to 0, below 0x80, so the lead gives
        // U+FFFD and the lone 0x80 then gives another.
        static constexpr char32_t Minimum[] = {0, 0x80, 0x800, 0x10000};
        if (!valid || c < Minimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += L'\uFFFD';
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(c);
        i += extra + 1;
    }
    return out;
}

bool EqualsIgnoringCase(std::wstring_view a, std::wstring_view b) {
    // Only A to Z are folded; other letters compare exactly.
    auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? c + (L'a' - L'A') : c; };
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

std::wstring FormatText(const wchar_t* format, ...) {
    std::vector<wchar_t> buffer(256);
    for (;;) {
        va_list args;
        va_start(args, format);
        // vswprintf returns a negative value when the output does not fit, so the buffer doubles
        // from 256 until one of over 1<<20 elements still fails, and the result is then empty.
        int n = std::vswprintf(buffer.data(), buffer.size(), format, args);
        va_end(args);
        if (n >= 0 && static_cast<size_t>(n) < buffer.size())
            return std::wstring(buffer.data(), n);
        if (buffer.size() > (1u << 20))
            return std::wstring();
        buffer.resize(buffer.size() * 2);
    }
}

namespace {

// Atomic so that the translator may be set while other threads call LocalText.
std::atomic<TextTranslator> Translator{nullptr};

} // namespace

void SetTextTranslator(TextTranslator translator) {
    Translator.store(translator);
}

std::wstring LocalText(const char* context, const char* english) {
    const TextTranslator translator = Translator.load();
    // With no translator set, the English text is decoded from UTF-8 as it stands.
    return translator ? translator(context, english) : AnsiToWide(english);
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Any other character, including a sign or a space, gives -1.
    return -1;
}

} // namespace kv
