// The subcommands of kvuploader-cli. Each takes its own arguments (after the subcommand's name) and
// returns the process exit code; failures print one line on stderr.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kv {
class CKorvalenFormat;
}

namespace kv::cli {

using Args = std::vector<std::string>;

// Exit codes shared by the subcommands.
inline constexpr int ExitOk = 0;
inline constexpr int ExitUsage = 1;
inline constexpr int ExitNoFirmware = 2;
inline constexpr int ExitPortUnavailable = 3;
inline constexpr int ExitTimeout = 4;
inline constexpr int ExitPortLost = 5;
inline constexpr int ExitInterrupted = 130;

int RunUpdate(const Args& args);
int RunPorts(const Args& args);
int RunFirmware(const Args& args);
int RunFrame(const Args& args);
int RunMonitor(const Args& args);

// Prints "kvuploader-cli: <message>" on stderr and returns ExitUsage.
int UsageError(const std::string& message);
// Parses a whole decimal number within [low, high]; false when the text is anything else.
bool ParseNumber(const std::string& text, long low, long high, long& value);
// Prints the frame the decoder just reported: letters, SubId, length, payload bytes in hex.
void PrintDecodedFrame(const CKorvalenFormat& decoder);
// The port options of update and monitor: --port N and --device PATH (maps that COM number to PATH for
// this run). Consumes them from args; false (after printing why) on a bad value.
bool TakePortOptions(Args& args, int& port, bool& portGiven);

// Blocks SIGINT and SIGTERM in every thread started later and calls onSignal from a thread of its own
// when one arrives, so a run can end cleanly.
class InterruptWatcher {
public:
    explicit InterruptWatcher(std::function<void()> onSignal);
    ~InterruptWatcher();
    bool Interrupted() const { return Fired; }

private:
    std::function<void()> OnSignal;
    std::atomic<bool> Fired{false};
    std::thread Watcher;
};

} // namespace kv::cli
