// A piece of text repeated: the long and deeply nested inputs of the tests, built from a short piece.
#pragma once

#include <string>

namespace kv::test {

// `piece` `times` over (narrow or wide text).
template <typename Char> std::basic_string<Char> Repeated(const Char* piece, int times) {
    std::basic_string<Char> repeated;
    for (int i = 0; i < times; ++i)
        repeated += piece;
    return repeated;
}

} // namespace kv::test
