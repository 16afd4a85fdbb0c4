// Tables indexed by an enumeration: a row per enumerator, each row naming its own enumerator, so that a
// table read by `static_cast<std::size_t>(value)` can be checked where it is made.
#pragma once

#include <cstddef>

namespace kv {

// True when row i names enumerator i and there is one row for each of the `count` enumerators.
template <typename Row, std::size_t N, typename Enum>
constexpr bool RowsInEnumOrder(const Row (&rows)[N], Enum Row::*key, std::size_t count) {
    for (std::size_t i = 0; i < N; ++i)
        if (static_cast<std::size_t>(rows[i].*key) != i)
            return false;
    return N == count;
}

} // namespace kv
