// kvsim: a simulated receiver boot loader on a pseudo-terminal, for the demo, for tests and for people
// integrating the receiver. The terminal's path is the first line of output.
#include "platform/StandardDescriptors.h"
#include "platform/UniqueFd.h"
#include "sim/BootLoader.h"
#include "sim/ExpectedFirmware.h"
#include "sim/PseudoTerminal.h"
#include "sim/SimOptions.h"
#include "update/FirmwareStore.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

constexpr int ExitUsage = 2;

// Makes the --out folder and writes a file there, so that a run never ends with firmware it cannot keep.
// The reason when that fails; empty when it works.
std::string PrepareOutFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return "--out " + folder.string() + ": " + error.message();
    const std::filesystem::path probe = folder / (".kvsim-probe-" + std::to_string(getpid()));
    if (!kv::UniqueFd(open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)).IsOpen())
        return "--out " + folder.string() + ": " + std::strerror(errno);
    unlink(probe.c_str());
    return {};
}

} // namespace

int main(int argc, char** argv) {
    kv::EnsureStandardDescriptors();
    const kv::ParsedOptions parsed = kv::ParseSimOptions(argc, argv);
    if (!parsed.Message.empty()) {
        std::fputs(parsed.Message.c_str(), stdout);
        return 0;
    }
    if (!parsed.Error.empty()) {
        std::fprintf(stderr, "kvsim: %s\nRun kvsim --help for the options.\n", parsed.Error.c_str());
        return ExitUsage;
    }
    const kv::SimOptions& options = parsed.Options;
    if (!options.Out.empty()) {
        if (const std::string failure = PrepareOutFolder(options.Out); !failure.empty()) {
            std::fprintf(stderr, "kvsim: %s\n", failure.c_str());
            return ExitUsage;
        }
    }

    // The stop signals arrive as readable data in the serving loop, so that the link is always removed.
    sigset_t stops;
    sigemptyset(&stops);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stops, signal);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    const kv::UniqueFd signalFd(signalfd(-1, &stops, SFD_CLOEXEC));
    // A script may stop reading after the terminal's path; the report must not kill us then.
    std::signal(SIGPIPE, SIG_IGN);

    kv::ExpectedFirmware expected =
        kv::ExpectFirmware(options.Part, kv::FirmwareStore::Load(options.FirmwareDir));
    if (!expected.Problem.empty()) {
        // Without the firmware the uploader would send, nothing that arrives could be checked.
        std::fprintf(stderr, "kvsim: part number %s selects %s, which --firmware-dir cannot give: %s\n",
                     options.Part.c_str(), expected.Name.c_str(), expected.Problem.c_str());
        return ExitUsage;
    }
    if (expected.Found)
        std::fprintf(stderr, "kvsim: part number %s selects %s: %zu blocks at %u baud, from %s\n",
                     options.Part.c_str(), expected.Name.c_str(), expected.Blocks.size(), expected.Baud,
                     expected.Firmware.Describe().c_str());
    else
        std::fprintf(stderr, "kvsim: no firmware fits part number %s; the uploader should refuse it\n",
                     options.Part.c_str());

    kv::PseudoTerminal line;
    if (!signalFd.IsOpen() || !line.Open() || (!options.Link.empty() && !line.Link(options.Link))) {
        std::fprintf(stderr, "kvsim: %s\n", !signalFd.IsOpen() ? "signalfd failed" : line.Error().c_str());
        return ExitUsage;
    }
    std::printf("%s\n", line.SlavePath().c_str());
    std::fflush(stdout);

    kv::BootLoader loader(options, std::move(expected), line);
    return loader.Run(signalFd.Get());
}
