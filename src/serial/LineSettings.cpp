/*
 * Reads serial line settings by position: every value starts just after an '=' and ends at a space
 * or at the text's end. The first four values give baud rate, parity, data bits and stop bits in
 * that order, and the record is changed only when exactly four were found.
 */
#include "serial/LineSettings.h"

#include <cwchar>
#include <cwctype>
#include <string>

namespace kv {

namespace {

// Characters beyond this many are dropped, so a long value is read from its first 255.
constexpr std::size_t MaxValueLength = 255;

// A decimal number as "%ld" reads it (leading white space, a sign, digits); out-of-range numbers
// saturate. Nothing readable leaves the fallback.
long ReadNumber(const std::wstring& value, long fallback) {
    const wchar_t* start = value.c_str();
    wchar_t* end = nullptr;
    long number = std::wcstol(start, &end, 10);
    // "9600x" reads 9600; "x" or an empty value leaves the fallback.
    return end == start ? fallback : number;
}

// Only the first letter counts, in either case: "even" and "E" both give 2; "N", any other letter
// or an empty value gives 0.
std::uint8_t ParityCode(const std::wstring& value) {
    switch (value.empty() ? L'\0' : std::towupper(value[0])) {
    case L'O':
        return 1;
    case L'E':
        return 2;
    case L'M':
        return 3;
    case L'S':
        return 4;
    default:
        return 0;
    }
}

std::uint8_t StopBitsCode(const std::wstring& value) {
    // Exact text only: "1" and "2.0" both give 0.
    if (value == L"1.5")
        return 1;
    if (value == L"2")
        return 2;
    return 0;
}

} // namespace

ParseResult ParseLineSettings(std::wstring_view text, Dcb& dcb) {
    long baud = 9600;
    std::uint8_t parity = 0;
    long dataBits = 8;
    std::uint8_t stopBits = 0;
    bool collecting = false;
    std::wstring value;
    int count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        wchar_t c = text[i];
        if (c == L' ')
            collecting = false;
        if (i > 0 && text[i - 1] == L'=')
            collecting = true;
        if (collecting && value.size() < MaxValueLength)
            value += c;
        // A space closes only a non-empty value, so runs of spaces add nothing; the last character
        // always closes one, even an empty one. "baud=9600 parity=N data=8 stop=1" gives 9600, 0,
        // 8 and 0 with a count of 4.
        if ((c == L' ' && !value.empty()) || i + 1 == text.size()) {
            switch (count) {
            case 0:
                baud = ReadNumber(value, baud);
                break;
            case 1:
                parity = ParityCode(value);
                break;
            case 2:
                dataBits = ReadNumber(value, dataBits);
                break;
            case 3:
                stopBits = StopBitsCode(value);
                break;
            default:
                break;
            }
            value.clear();
            // Capping keeps the count from overflowing on long text.
            if (count < 5) // five or more: not four, which is all that matters
                ++count;
        }
    }
    // With too few or too many values, the record is left as it was.
    if (count != 4)
        return ParseResult::Rejected;
    dcb.BaudRate = static_cast<std::uint32_t>(baud);
    dcb.Parity = parity;
    dcb.ByteSize = static_cast<std::uint8_t>(dataBits);
    dcb.StopBits = stopBits;
    return ParseResult::Parsed;
}

} // namespace kv
