// Outside text as a message shows it: printable ASCII as it is, nothing that could colour the terminal,
// cut the message short or split it, and every character still told apart.
#include "platform/EscapedText.h"

#include <gtest/gtest.h>

namespace kv::test {
namespace {

TEST(EscapedText, ShowsPrintableAsciiAsItIsAndEscapesTheRest) {
    const std::pair<std::string, std::string> cases[] = {
        {"KV-0001 ~ C:\\records 'a' \"b\"", "KV-0001 ~ C:\\records 'a' \"b\""},
        {std::string("station\0evil", 12), "station\\x00evil"},
        {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
        {"two\nlines\r\t", "two\\x0alines\\x0d\\x09"},
        {"\x7f", "\\x7f"},
        {"L\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "L\\u00e9 \\u20ac \\U0001f600"},
        {"\xC2\x9B", "\\u009b"}, // a C1 control character
        // No UTF-8: a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF, cut short.
        {"\x80", "\\x80"},
        {"\xC0\xAF", "\\xc0\\xaf"},
        {"\xED\xA0\x80", "\\xed\\xa0\\x80"},
        {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"\xE2\x82", "\\xe2\\x82"},
        {"", ""},
    };
    for (const auto& [text, shown] : cases)
        EXPECT_EQ(EscapedText(text), shown) << shown;
}

} // namespace
} // namespace kv::test
