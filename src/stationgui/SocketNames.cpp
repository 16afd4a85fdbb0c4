/*
 * Shortens socket names by cutting the prefix and the suffix that all of them share, each cut
 * pulled back to end at a separator. The suffix is found by running SharedPrefix on the reversed
 * names.
 */
#include "stationgui/SocketNames.h"

#include <algorithm>
#include <string_view>

namespace kv {

namespace {

bool IsSeparator(char c) {
    return c == '-' || c == ':' || c == '.' || c == '_';
}

// The length of the prefix that every name shares, ending just after a separator.
std::size_t SharedPrefix(const std::vector<std::string>& names) {
    // Starts from the whole first name and narrows with each name's first mismatch. std::mismatch
    // stops at the end of the shorter range.
    std::size_t shared = names.front().size();
    for (const std::string& name : names) {
        auto [differs, other] =
            std::mismatch(names.front().begin(), names.front().begin() + shared, name.begin(), name.end());
        shared = static_cast<std::size_t>(differs - names.front().begin());
    }
    // For "a-12" and "a-13", "a-1" is shared, and this steps back to "a-" (length 2).
    while (shared > 0 && !IsSeparator(names.front()[shared - 1]))
        --shared;
    return shared;
}

std::vector<std::string> Reversed(const std::vector<std::string>& names) {
    std::vector<std::string> reversed;
    for (const std::string& name : names)
        reversed.emplace_back(name.rbegin(), name.rend());
    return reversed;
}

} // namespace

std::vector<std::string> ShortSocketNames(const std::vector<std::string>& names) {
    if (names.size() < 2)
        return names;
    const std::size_t prefix = SharedPrefix(names);
    const std::size_t suffix = SharedPrefix(Reversed(names));
    std::vector<std::string> shortNames;
    for (const std::string& name : names) {
        // For ".../usb-0:1.2:1.0-port0" and ".../usb-0:1.3:1.0-port0", the prefix ends at
        // "usb-0:1." and the suffix is ":1.0-port0", leaving "2" and "3".
        const std::size_t end = name.size() > suffix ? name.size() - suffix : 0;
        // A name whose cuts would meet or overlap, or whose cuts take nothing away, is kept whole.
        if (prefix < end && (end - prefix) < name.size())
            shortNames.push_back(name.substr(prefix, end - prefix));
        else
            shortNames.push_back(name);
    }
    return shortNames;
}

} // namespace kv
