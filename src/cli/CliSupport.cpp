#include "cli/CliCommands.h"
#include "protocol/KorvalenFormat.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>

namespace kv::cli {

int UsageError(const std::string& message) {
    std::fprintf(stderr, "kvuploader-cli: %s\n", message.c_str());
    return ExitUsage;
}

bool ParseNumber(const std::string& text, long low, long high, long& value) {
    if (text.empty() || text.size() > 10)
        return false;
    long result = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        result = result * 10 + (c - '0');
    }
    if (result < low || result > high)
        return false;
    value = result;
    return true;
}

void PrintDecodedFrame(const CKorvalenFormat& decoder) {
    std::printf("%c%c %u %u", decoder.FirstLetter(), decoder.SecondLetter(), decoder.SubId(),
                decoder.PayloadLength());
    for (std::uint16_t i = 0; i < decoder.PayloadLength(); ++i)
        std::printf(" %02X", decoder.Payload()[i]);
    std::printf("\n");
    std::fflush(stdout);
}

bool TakePortOptions(Args& args, int& port, bool& portGiven) {
    std::string device;
    Args rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--port" || args[i] == "--device") {
            if (i + 1 >= args.size()) {
                UsageError(args[i] + " needs a value");
                return false;
            }
            if (args[i] == "--device") {
                device = args[++i];
                continue;
            }
            long number = 0;
            if (!ParseNumber(args[++i], 1, 10, number)) {
                UsageError("--port takes a COM number from 1 to 10");
                return false;
            }
            port = static_cast<int>(number);
            portGiven = true;
        } else {
            rest.push_back(args[i]);
        }
    }
    if (!device.empty())
        setenv(("KVUPLOADER_COM" + std::to_string(port)).c_str(), device.c_str(), 1);
    args = std::move(rest);
    return true;
}

namespace {

sigset_t InterruptSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);
    return set;
}

} // namespace

InterruptWatcher::InterruptWatcher(std::function<void()> onSignal) : OnSignal(std::move(onSignal)) {
    sigset_t set = InterruptSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    Watcher = std::thread([this, set] {
        int signal = 0;
        sigwait(&set, &signal);
        // SIGUSR1 only wakes the watcher when the program ends normally.
        if (signal != SIGUSR1) {
            Fired = true;
            OnSignal();
        }
    });
}

InterruptWatcher::~InterruptWatcher() {
    pthread_kill(Watcher.native_handle(), SIGUSR1);
    Watcher.join();
}

} // namespace kv::cli
