// The outcome of an operating-system call, or of a chain of them: which call failed and the errno it
// left. Every OS-call interface of the core that has more to say than yes or no returns one.
#pragma once

#include <string>

namespace kv {

// The system's text for an errno; safe on any thread.
std::string SystemText(int error);

struct [[nodiscard]] OsResult {
    const char* Call = nullptr; // the call that failed ("open", "fsync", ...); null when all succeeded
    int Error = 0;              // its errno

    // The call that has just failed, with the errno it left.
    static OsResult Failed(const char* call);
    static OsResult Failed(const char* call, int error) { return {call, error}; }

    bool Ok() const { return Call == nullptr; }
    explicit operator bool() const { return Ok(); }
    // The system's text for the errno; empty when all succeeded.
    std::string Reason() const;
    // "<call> failed: <reason>"; empty when all succeeded.
    std::string Text() const;
};

} // namespace kv
