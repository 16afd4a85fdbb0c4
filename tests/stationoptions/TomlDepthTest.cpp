// The nesting of a TOML text measured before toml++ sees it: refused where it first goes deeper than the
// limit, and never for what only looks deep (brackets and dots in strings, comments, quoted keys, floats).
#include "stationoptions/TomlDepth.h"

#include <gtest/gtest.h>
#include <string>

namespace kv::test {
namespace {

// `text` `times` over.
std::string Copies(const std::string& text, int times) {
    std::string repeated;
    for (int i = 0; i < times; ++i)
        repeated += text;
    return repeated;
}

TEST(TomlDepth, WhatOnlyLooksDeepIsNotRefused) {
    const std::string texts[] = {
        "[station]\nx = [" + Copies("1.5, ", 40) + "2.5]\n",
        "[station]\nx = \"" + Copies("[{.", 40) + "\"\ny = '" + Copies("[{.", 40) + "'\n",
        "[station]\nx = \"\"\"\n" + Copies("[[.\\\"\n", 40) + "\"\"\"\ny = '''" + Copies("{.", 40) + "'''\n",
        "# " + Copies("[a.", 40) + "\n[station] # " + Copies("{.", 40) + "\n",
        "\"" + Copies("a.", 40) + "\" = 1\n['" + Copies("b.", 40) + "']\n",
        "[station]\nx = 1979-05-27T07:32:00.999Z\ny = [1979-05-27 07:32:00.5, 0.1e-5]\n",
        // Exactly at the limit: a key of 32 parts, arrays and inline tables 32 deep with their key.
        Copies("a.", 31) + "a = 1\n",
        "x = " + Copies("[", 31) + Copies("]", 31) + "\n",
        "x = " + Copies("{a = ", 31) + "1" + Copies("}", 31) + "\n",
        "[" + Copies("a.", 30) + "a]\nb = 1\n",
        "x = [\n  {a.b = [\n    1,\n  ]},\n  # ]]]]\n]\n[" + Copies("c.", 31) + "c]\n",
    };
    for (const std::string& text : texts)
        EXPECT_FALSE(FirstTooDeep(text, 32)) << text;
}

TEST(TomlDepth, TheFirstPlaceTooDeepIsNamed) {
    const struct {
        std::string Text;
        std::size_t Line, Column;
    } cases[] = {
        {Copies("a.", 32) + "a = 1\n", 1, 64},
        {"[station]\n" + Copies("x.", 31000) + "x = 1\n", 2, 62},
        {"[" + Copies("a.", 32) + "a]\n", 1, 65},
        {"[[" + Copies("a.", 31) + "a]]\n", 1, 64},
        {"[" + Copies("a.", 31) + "a]\nb = 1\n", 2, 1},
        {"x = " + Copies("[", 40) + "\n", 1, 36},
        {"x = " + Copies("{a = ", 40) + "\n", 1, 161},
        {"x = [\n" + Copies("[", 40) + "\n", 2, 31},
        {"\xC3\xA9 = 1\n\"\xC3\xA9\".b." + Copies("c.", 40) + "\n", 2, 66},
    };
    for (const auto& c : cases) {
        const std::optional<TextPlace> at = FirstTooDeep(c.Text, 32);
        ASSERT_TRUE(at) << c.Text.substr(0, 80);
        EXPECT_EQ(at->Line, c.Line) << c.Text.substr(0, 80);
        EXPECT_EQ(at->Column, c.Column) << c.Text.substr(0, 80);
    }
}

} // namespace
} // namespace kv::test
