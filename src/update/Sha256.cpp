/*
 * Computes a SHA-256 through OpenSSL's EVP digest calls and writes it out in lower-case hex.
 */
#include "update/Sha256.h"

#include <memory>
#include <openssl/evp.h>

namespace kv {

std::string Sha256Hex(std::initializer_list<std::span<const std::uint8_t>> parts) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Each step runs only while the ones before it succeeded, and any failure yields an empty
    // string.
    bool done = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
    for (std::span<const std::uint8_t> part : parts)
        done = done && EVP_DigestUpdate(context.get(), part.data(), part.size()) == 1;
    done = done && EVP_DigestFinal_ex(context.get(), digest, &length) == 1;
    if (!done)
        return {};
    static constexpr char Hex[] = "0123456789abcdef";
    std::string text;
    // Each byte becomes two characters, high nibble first: 0xA7 becomes "a7", so 32 bytes give 64
    // characters.
    for (unsigned int i = 0; i < length; ++i) {
        text += Hex[digest[i] >> 4];
        text += Hex[digest[i] & 15];
    }
    return text;
}

} // namespace kv
