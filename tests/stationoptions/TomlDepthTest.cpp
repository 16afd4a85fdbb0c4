// The nesting of a TOML text measured before toml++ sees it: refused where it first goes deeper than the
// limit, and never for what only looks deep (brackets and dots in strings, comments, quoted keys, floats).
#include "stationoptions/TomlDepth.h"

#include "Repeated.h"

#include <gtest/gtest.h>
#include <string>

namespace kv::test {
namespace {

TEST(TomlDepth, WhatOnlyLooksDeepIsNotRefused) {
    const std::string texts[] = {
        "[station]\nx = [" + Repeated("1.5, ", 40) + "2.5]\n",
        "[station]\nx = \"" + Repeated("[{.", 40) + "\"\ny = '" + Repeated("[{.", 40) + "'\n",
        "[station]\nx = \"\"\"\n" + Repeated("[[.\\\"\n", 40) + "\"\"\"\ny = '''" + Repeated("{.", 40) +
            "'''\n",
        "# " + Repeated("[a.", 40) + "\n[station] # " + Repeated("{.", 40) + "\n",
        "\"" + Repeated("a.", 40) + "\" = 1\n['" + Repeated("b.", 40) + "']\n",
        "[station]\nx = 1979-05-27T07:32:00.999Z\ny = [1979-05-27 07:32:00.5, 0.1e-5]\n",
        // Exactly at the limit: a key of 32 parts, arrays and inline tables 32 deep with their key.
        Repeated("a.", 31) + "a = 1\n",
        "x = " + Repeated("[", 31) + Repeated("]", 31) + "\n",
        "x = " + Repeated("{a = ", 31) + "1" + Repeated("}", 31) + "\n",
        "[" + Repeated("a.", 30) + "a]\nb = 1\n",
        "x = [\n  {a.b = [\n    1,\n  ]},\n  # ]]]]\n]\n[" + Repeated("c.", 31) + "c]\n",
    };
    for (const std::string& text : texts)
        EXPECT_FALSE(FirstTooDeep(text, 32)) << text;
}

TEST(TomlDepth, TheFirstPlaceTooDeepIsNamed) {
    const struct {
        std::string Text;
        std::size_t Line, Column;
    } cases[] = {
        {Repeated("a.", 32) + "a = 1\n", 1, 64},
        {"[station]\n" + Repeated("x.", 31000) + "x = 1\n", 2, 62},
        {"[" + Repeated("a.", 32) + "a]\n", 1, 65},
        {"[[" + Repeated("a.", 31) + "a]]\n", 1, 64},
        {"[" + Repeated("a.", 31) + "a]\nb = 1\n", 2, 1},
        {"x = " + Repeated("[", 40) + "\n", 1, 36},
        {"x = " + Repeated("{a = ", 40) + "\n", 1, 161},
        {"x = [\n" + Repeated("[", 40) + "\n", 2, 31},
        {"\xC3\xA9 = 1\n\"\xC3\xA9\".b." + Repeated("c.", 40) + "\n", 2, 66},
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
