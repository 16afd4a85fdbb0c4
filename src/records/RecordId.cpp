#include "records/RecordId.h"

#include <cerrno>
#include <cstdint>
#include <sys/random.h>

namespace kv {

std::optional<std::string> NewRecordId() {
    // The kernel's random source, which waits only until it is seeded at boot. It keeps no state in the
    // calling thread, whichever thread makes a record and however soon the program ends after it.
    std::uint8_t bytes[16];
    ssize_t got;
    do
        got = getrandom(bytes, sizeof bytes, 0);
    while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof bytes))
        return std::nullopt;
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    static constexpr char Hex[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += Hex[bytes[i] >> 4];
        text += Hex[bytes[i] & 15];
    }
    return text;
}

} // namespace kv
