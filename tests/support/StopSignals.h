// The signals that stop a program, each with the exit status the program then ends with (128 + its
// number), for the tests that stop the programs by each of them.
#pragma once

#include <csignal>

namespace kv::test {

struct StopSignal {
    const char* Name;
    int Number;
    int ExitCode;
};

inline constexpr StopSignal StopSignals[] = {
    {"SIGINT", SIGINT, 130},
    {"SIGTERM", SIGTERM, 143},
    {"SIGHUP", SIGHUP, 129},
};

} // namespace kv::test
