// Reading the receiver's part number from its identity reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv {

// The identity reply's first word, with alias codes (41S6 -> 4166, ...) replaced.
struct Identity {
    std::string PartNumber; // bytes in the ANSI code page
    std::string Reported;   // the word as the receiver sent it, before the alias was replaced
    bool AliasMatched = false;
};

// Skips leading white space and takes the word up to the next white space, 0 byte or the end of the
// reply, at most 31 characters (a longer word is cut); then replaces an alias code (any letter case).
Identity ParseIdentityReply(const std::uint8_t* reply, std::size_t length);

} // namespace kv
