// The fixture of the whole-run tests: a temporary settings folder per test, kvsim on its
// pseudo-terminal, and kvuploader-cli runs against it that always end within a bound. Every records file
// and events file a test leaves in its folder is validated against the shipped JSON Schemas at its end.
#pragma once

#include "ChildProcess.h"
#include "Eventually.h"
#include "RecordSink.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace kv::test {

namespace fs = std::filesystem;
using Json = nlohmann::json;

inline std::vector<std::string> ReadLines(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Whether every line of the files is valid by its shipped schema (packaging/schema/NAME, with its files),
// with Debian's python3-jsonschema, in one run: a failure names each line that is not, and why.
inline ::testing::AssertionResult
ValidLines(const std::vector<std::pair<std::string, std::vector<std::string>>>& checks) {
    std::vector<std::string> arguments{SOURCE_DIR "/tests/e2e/validate-json-lines",
                                       SOURCE_DIR "/packaging/schema"};
    for (const auto& [schema, files] : checks) {
        if (files.empty())
            continue;
        arguments.insert(arguments.end(), {"--check", schema});
        arguments.insert(arguments.end(), files.begin(), files.end());
    }
    if (arguments.size() == 2)
        return ::testing::AssertionSuccess();
    const Finished checked = ChildProcess("/usr/bin/python3", arguments).Wait(std::chrono::seconds(60));
    if (checked.ExitCode == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not valid:\n" << checked.Out << checked.Err;
}

// The bound on a whole run: a few times the longest real run (under 10 s here, on a loaded machine under
// sanitizers), so that a broken protocol fails its test in well under a minute.
inline constexpr int RunSeconds = 30;

class EndToEnd : public ::testing::Test {
protected:
    EndToEnd() {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        Folder = std::filesystem::temp_directory_path() / ("kv-e2e-" + std::to_string(getpid()) + "-" + name);
        std::filesystem::create_directories(Folder);
    }
    ~EndToEnd() override { std::filesystem::remove_all(Folder); }

    // The records files (*.jsonl) and events files (*events*.jsonl) the test left, each line validated.
    void TearDown() override {
        std::vector<std::string> records, events;
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(Folder, error)) {
            const fs::path& file = entry.path();
            const auto own = TestsOwnLines.find(file);
            if (!entry.is_regular_file() || file.extension() != ".jsonl" || RecordSink::IsLog(file) ||
                (own != TestsOwnLines.end() && own->second == AllLines))
                continue;
            (file.filename().string().find("events") != std::string::npos ? events : records)
                .push_back(own == TestsOwnLines.end() ? file.string()
                                                      : std::to_string(own->second) + ":" + file.string());
        }
        EXPECT_TRUE(ValidLines({{"record.schema.json", records}, {"events.schema.json", events}}));
    }

    // The first `lines` of a file are the test's own (records of an older version, filler, a torn line),
    // not the programs': they are not validated at its end; without `lines`, none of the file is.
    static constexpr std::size_t AllLines = std::numeric_limits<std::size_t>::max();
    void NotValidated(const fs::path& file, std::size_t lines = AllLines) { TestsOwnLines[file] = lines; }

    // How every program a test starts runs: with this test's settings folder and the test's Environment.
    ChildOptions Options(std::optional<uid_t> runAs = std::nullopt) const {
        ChildOptions options{.Environment = Environment, .RunAs = runAs};
        options.Environment.push_back("KVUPLOADER_CONFIG_HOME=" + Folder.string());
        // Stations of one name in tests that run at once do not meet: each test has its own lock folder,
        // unless it names one.
        if (std::none_of(Environment.begin(), Environment.end(),
                         [](const std::string& entry) { return entry.starts_with("KVUPLOADER_LOCK_DIR="); }))
            options.Environment.push_back("KVUPLOADER_LOCK_DIR=" + Folder.string());
        return options;
    }

    // kvsim playing the receiver; its terminal's path in Pty.
    std::unique_ptr<ChildProcess> StartSim(std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), {"--linger", "3"});
        auto sim = std::make_unique<ChildProcess>(KVSIM_PATH, arguments, Options());
        Pty = sim->FirstLine();
        EXPECT_FALSE(Pty.empty()) << "kvsim printed no terminal";
        return sim;
    }

    // update on COM3 mapped to Pty, with a transcript; bounded by --timeout RunSeconds unless one is given.
    std::vector<std::string> UpdateArguments(const std::vector<std::string>& extra) const {
        std::vector<std::string> arguments{
            "update", "--port", "3", "--device", Pty, "--transcript", (Folder / "transcript.txt").string()};
        if (std::find(extra.begin(), extra.end(), "--timeout") == extra.end())
            arguments.insert(arguments.end(), {"--timeout", std::to_string(RunSeconds)});
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }

    Finished Update(std::vector<std::string> extra = {}, std::optional<uid_t> runAs = std::nullopt,
                    const std::string& program = CLI_PATH) {
        ChildProcess cli(program, UpdateArguments(extra), Options(runAs));
        return cli.Wait(std::chrono::seconds(RunSeconds + 15));
    }

    // kvuploader-cli run through the shell, which first runs `prefix` (a redirection, a cd, a variable set
    // from the shell's own descriptors).
    std::unique_ptr<ChildProcess> CliThroughShell(const std::string& prefix,
                                                  const std::vector<std::string>& arguments) const {
        std::vector<std::string> shell{"-c", prefix + " exec \"$0\" \"$@\"", CLI_PATH};
        shell.insert(shell.end(), arguments.begin(), arguments.end());
        return std::make_unique<ChildProcess>("/bin/sh", shell, Options());
    }

    std::vector<std::string> Transcript() const { return ReadLines(Folder / "transcript.txt"); }

    std::filesystem::path Folder;
    std::map<fs::path, std::size_t> TestsOwnLines;
    std::string Pty;
    // "NAME=VALUE" entries every program the test starts gets beside the settings folder.
    std::vector<std::string> Environment;
};

} // namespace kv::test
