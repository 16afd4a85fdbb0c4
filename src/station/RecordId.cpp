/*
 * Makes a random version-4 UUID text for a record id, from OpenSSL's random bytes.
 */
#include "station/RecordId.h"

#include <cstdint>
#include <openssl/rand.h>

namespace kv {

std::optional<std::string> NewRecordId() {
    std::uint8_t bytes[16];
    // Any result but 1 means no good random bytes, so no id is made.
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return std::nullopt;
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    static constexpr char Hex[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 layout, 36 characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += Hex[bytes[i] >> 4];
        text += Hex[bytes[i] & 15];
    }
    return text;
}

} // namespace kv
