// A records server on 127.0.0.1 for the delivery tests (record-sink.py): it logs every request it gets
// and answers with a given status, or never, or with broken bytes. Nothing listens on its port until it is
// started.
#pragma once

#include "ChildProcess.h"

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

namespace kv::test {

class RecordSink {
public:
    explicit RecordSink(std::filesystem::path log) : Log(std::move(log)) {
        Logs().insert(Log);
        // A port nothing listens on: taken from the system, then let go.
        int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
        Port = ntohs(address.sin_port);
        close(probe);
    }

    // Whether a file is the log of a sink of this process: requests, not records.
    static bool IsLog(const std::filesystem::path& file) { return Logs().count(file) != 0; }

    std::string Url(const std::string& scheme = "http", const std::string& path = "/records") const {
        return scheme + "://127.0.0.1:" + std::to_string(Port) + path;
    }

    // Starts answering: "--status", "500", "--body", TEXT, "--delay", SECONDS, "--hang", "--raw", BYTES,
    // or "--cert", FILE, "--key", FILE as extra arguments.
    bool Start(std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments{RECORD_SINK_PATH, "--port", std::to_string(Port), "--log",
                                           Log.string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        Server = std::make_unique<ChildProcess>("/usr/bin/python3", arguments);
        return Server->FirstLine().rfind("listening", 0) == 0;
    }
    void Stop() { Server.reset(); }

    // Every request so far.
    std::vector<nlohmann::json> Requests() const {
        std::vector<nlohmann::json> requests;
        std::ifstream in(Log);
        for (std::string line; std::getline(in, line);)
            requests.push_back(nlohmann::json::parse(line));
        return requests;
    }

private:
    static std::set<std::filesystem::path>& Logs() {
        static std::set<std::filesystem::path> logs;
        return logs;
    }

    std::filesystem::path Log;
    int Port = 0;
    std::unique_ptr<ChildProcess> Server;
};

} // namespace kv::test
