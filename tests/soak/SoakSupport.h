// What both soak tests use: the numbers `make soak` passes in the environment, and a failure's list
// written one item a line.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace kv::test {

// A number from the environment, or the fallback.
inline long EnvironmentNumber(const char* name, long fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtol(value, nullptr, 10) : fallback;
}

inline std::string Lines(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts)
        joined += text + "\n";
    return joined;
}

} // namespace kv::test
