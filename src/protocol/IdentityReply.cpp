/*
 * Extracts the first white-space-delimited word of an identity reply and maps known alias codes to
 * plain part numbers. Leading white space is skipped, at most 31 bytes are taken, and the word is
 * compared with each alias row ignoring ASCII case.
 */
#include "protocol/IdentityReply.h"

#include <string_view>

namespace kv {

namespace {

constexpr std::size_t MaxPartNumberLength = 31;

struct Alias {
    std::string_view Reported;
    std::string_view Plain;
};

// Tried in this order.
constexpr Alias AliasTable[] = {
    {"41S6", "4166"}, {"41S5", "4165"}, {"41S0", "4160"}, {"48S6", "4866"},
    {"48S5", "4865"}, {"45S6", "4566"}, {"45S5", "4565"},
};

bool IsWhiteSpace(std::uint8_t c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::uint8_t ToUpper(std::uint8_t c) {
    return c >= 'a' && c <= 'z' ? static_cast<std::uint8_t>(c - 'a' + 'A') : c;
}

// A byte-string form for the reply; the one in Text.h takes wide texts.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (ToUpper(static_cast<std::uint8_t>(a[k])) != ToUpper(static_cast<std::uint8_t>(b[k])))
            return false;
    }
    return true;
}

} // namespace

Identity ParseIdentityReply(const std::uint8_t* reply, std::size_t length) {
    std::size_t start = 0;
    while (start < length && IsWhiteSpace(reply[start]))
        ++start;
    std::size_t end = start;
    // For example, "  41s6 x" gives "41s6"; a word of 40 letters keeps only its first 31.
    while (end < length && end - start < MaxPartNumberLength && reply[end] != 0 && !IsWhiteSpace(reply[end]))
        ++end;

    Identity identity;
    identity.PartNumber.assign(reinterpret_cast<const char*>(reply + start), end - start);
    identity.Reported = identity.PartNumber;
    for (const Alias& alias : AliasTable) {
        // The first matching row wins: "41s6" matches "41S6" and becomes "4166", while Reported
        // keeps "41s6".
        if (EqualsIgnoringCase(identity.PartNumber, alias.Reported)) {
            identity.PartNumber = alias.Plain;
            identity.AliasMatched = true;
            break;
        }
    }
    return identity;
}

} // namespace kv
