/*
 * Formats the handshake command text with both version bytes as decimals.
 */
#include "protocol/Handshake.h"

#include "platform/Text.h"

namespace kv {

std::wstring HandshakeText() {
    return FormatText(L"SS, B%d,B%d,", HandshakeVersion[0], HandshakeVersion[1]);
}

} // namespace kv
