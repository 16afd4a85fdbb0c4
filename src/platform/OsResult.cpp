#include "platform/OsResult.h"

#include <cerrno>
#include <cstring>

namespace kv {

OsResult OsResult::Failed(const char* call) {
    return {call, errno != 0 ? errno : EIO};
}

std::string OsResult::Reason() const {
    return Ok() ? std::string() : std::string(std::strerror(Error));
}

std::string OsResult::Text() const {
    return Ok() ? std::string() : std::string(Call) + " failed: " + Reason();
}

} // namespace kv
