// How deep the keys and tables of a TOML text nest, found before the TOML parser sees the text: toml++
// recurses once per level (over a dotted key's tables, a header's, nested arrays and inline tables), so a
// key of 31,000 dots would take the whole stack. One pass, no recursion, memory for the open brackets.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace kv {

// A place in a text as a parser names it: its line and its column (counted in characters), from 1.
struct TextPlace {
    std::size_t Line = 1;
    std::size_t Column = 1;
};

// The place of `offset` in `text`.
TextPlace PlaceAt(std::string_view text, std::size_t offset);

// Where the nesting of `text` first goes deeper than `limit` levels: a table is one level per part of its
// header ([a.b] is two, [[a.b]] three with its array), a key one per dotted part below its table, an
// array or an inline table one below its key. None when it never does. Made for valid TOML; an invalid
// text is measured as far as it reads like TOML, and the parser refuses it.
std::optional<TextPlace> FirstTooDeep(std::string_view text, std::size_t limit);

} // namespace kv
