// What start-up refuses: options and outputs that cannot work, and a record delivery that never could (a
// server address that is not one, a CA file without a certificate, a token that would become a further
// header, a spool folder that is not there). Each is refused with exit 1 and a line that says why, before
// any port is opened or file written.
#include "EndToEnd.h"
#include "OpenWatch.h"
#include "PtyPeer.h"

namespace kv::test {
namespace {

// Each case runs the program once and expects it to refuse: exit 1 with the case's reason on
// stderr and nothing on stdout. The token is never echoed, the device is never opened, and no
// records, spool or registry file is left behind.
TEST_F(EndToEnd, WhatCannotWorkIsRefusedBeforeAnythingIsOpened) {
    // The peer gives a real terminal path, so an OpenWatch on it can tell whether a case opened
    // the port before refusing.
    PtyPeer peer;
    // Neither records nor spool is created beforehand, so their absence after every case shows
    // nothing was written; the missing spool is also what "push: no such spool folder" relies on.
    const std::string records = (Folder / "records.jsonl").string();
    const std::string spool = (Folder / "spool").string();
    const std::string notCa = (Folder / "not-a-ca.pem").string();
    // The file exists and is readable but holds no PEM block, so only a check of its content can
    // refuse it.
    std::ofstream(notCa) << "line3-s1\n";
    // The token cases append a value to this prefix to make one NAME=value entry, e.g. a value
    // with "\r\n" that would add an X-Extra header.
    const std::string token = "KVUPLOADER_POST_AUTHORIZATION=";
    // Bounded runs of a silent receiver, should a check let one start.
    const std::vector<std::string> update{"update",         "--port",    "3",  "--device",
                                          peer.SlavePath(), "--timeout", "5",  "--records",
                                          records,          "--spool",   spool};
    // The device path comes last, so each case's options are appended after it.
    const std::vector<std::string> station{"station", "--timeout", "5",   "--records",
                                           records,   "--spool",   spool, peer.SlavePath()};
    // Push names no device, so its cases leave the watched terminal untouched.
    const std::vector<std::string> push{"records", "push"};
    // Without records or spool, these cases can only fail on the option they add.
    const std::vector<std::string> plain{"update", "--port", "3", "--device", peer.SlavePath()};
    // Error is matched as a substring of stderr, so "--bogus" needs only to appear somewhere in
    // the message.
    const struct {
        const char* What;
        std::vector<std::string> Command;
        std::vector<std::string> Options;
        std::string Environment; // empty: none
        std::string Error;
    } cases[] = {
        {"a space in the URL",
         update,
         {"--post", "http://mes example/units"},
         "",
         "not an http or https address with a host: \"http://mes example/units\""},
        {"no host", station, {"--post", "http://"}, "", "not an http or https address with a host"},
        {"no scheme",
         station,
         {"--post", "mes.example/units"},
         "",
         "not an http or https address with a host"},
        {"not http", station, {"--post", "ftp://mes/units"}, "", "not an http or https address with a host"},
        {"a CA file without a certificate",
         station,
         {"--post", "https://127.0.0.1:9/u", "--post-ca", notCa},
         "",
         "the CA file " + notCa + " holds no PEM certificate"},
        {"CR LF in the token",
         update,
         {"--post", "http://127.0.0.1:9/u"},
         token + "Bearer abc\r\nX-Extra: 1",
         "KVUPLOADER_POST_AUTHORIZATION holds a line break (CR or LF)"},
        {"LF in the token",
         station,
         {"--post", "http://127.0.0.1:9/u"},
         token + "Bearer abc\nX-Extra: 1",
         "KVUPLOADER_POST_AUTHORIZATION holds a line break (CR or LF)"},
        {"push: no such spool folder",
         push,
         {"--post", "http://127.0.0.1:9/u", "--spool", spool},
         "",
         "no such folder: " + spool},
        {"push: no host",
         push,
         {"--post", "https://", "--spool", Folder.string()},
         "",
         "not an http or https address with a host"},
        {"a transcript that cannot be written",
         plain,
         {"--transcript", "/nonexistent/t.txt"},
         "",
         "cannot write the transcript /nonexistent/t.txt"},
        {"a trace that cannot be written",
         plain,
         {"--trace", "/nonexistent/t.txt"},
         "",
         "cannot write the trace file /nonexistent/t.txt"},
        {"an unknown option", plain, {"--bogus"}, "", "--bogus"},
        {"no stall time", plain, {"--stall", "0"}, "", "--stall"},
        {"a timeout that is no number", plain, {"--timeout", "x"}, "", "--timeout"},
        {"station: not http",
         {"station"},
         {"--post", "ftp://mes/units", "/dev/null"},
         "",
         "not an http or https address"},
        {"a spool folder that cannot be made",
         {"update", "--port", "/dev/null"},
         {"--post", "http://127.0.0.1:9/u", "--spool", "/dev/null/spool"},
         "",
         "cannot keep records in the spool folder /dev/null/spool"},
        {"a spool without a server",
         {"station"},
         {"--spool", "/tmp", "/dev/null"},
         "",
         "--spool requires --post"},
        {"push: no server", push, {"--spool", "/tmp"}, "", "--post is required"},
        {"report: no file", {"report"}, {}, "", "FILE is required"},
    };
    for (const auto& c : cases) {
        // A fresh watch per case counts only that case's openings of the terminal.
        OpenWatch watch(peer.SlavePath());
        ASSERT_TRUE(watch.Watching());
        // Clearing first keeps one case's token from reaching the next, which sets none.
        Environment.clear();
        if (!c.Environment.empty())
            Environment.push_back(c.Environment);
        std::vector<std::string> arguments = c.Command;
        arguments.insert(arguments.end(), c.Options.begin(), c.Options.end());
        // The 30 s bound ends the test even if a check lets a run start; such a run would stop on
        // its own 5 s timeout anyway.
        Finished result = ChildProcess(CLI_PATH, arguments, Options()).Wait(std::chrono::seconds(30));
        EXPECT_EQ(result.ExitCode, 1) << c.What << result.Err;
        EXPECT_EQ(result.Out, "") << c.What;
        EXPECT_NE(result.Err.find(c.Error), std::string::npos) << c.What << result.Err;
        // Neither part of the token may appear in the message, though the variable's name does.
        EXPECT_EQ(result.Err.find("Bearer abc"), std::string::npos) << c.What << result.Err;
        EXPECT_EQ(result.Err.find("X-Extra"), std::string::npos) << c.What << result.Err;
        // Zero openings shows the refusal came before the port was touched.
        EXPECT_EQ(watch.Openings(), 0) << c.What;
        EXPECT_FALSE(fs::exists(records)) << c.What;
        EXPECT_FALSE(fs::exists(spool)) << c.What;
        // A registry file here would mean start-up wrote state before failing.
        EXPECT_FALSE(fs::exists(Folder / "registry.reg")) << c.What;
    }
}

} // namespace
} // namespace kv::test
