#include "platform/OsResult.h"

#include <cerrno>
#include <cstring>

namespace kv {

namespace {

// strerror_r comes in two flavours; either way the text ends up in a string.
[[maybe_unused]] const char* PickText(int, const char* buffer) {
    return buffer;
}
[[maybe_unused]] const char* PickText(const char* text, const char*) {
    return text;
}

} // namespace

std::string SystemText(int error) {
    char buffer[256] = {};
    return PickText(strerror_r(error, buffer, sizeof buffer), buffer);
}

OsResult OsResult::Failed(const char* call) {
    return {call, errno != 0 ? errno : EIO};
}

std::string OsResult::Reason() const {
    return Ok() ? std::string() : SystemText(Error);
}

std::string OsResult::Text() const {
    return Ok() ? std::string() : std::string(Call) + " failed: " + Reason();
}

} // namespace kv
