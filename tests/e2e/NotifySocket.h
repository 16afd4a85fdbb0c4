// The service manager's end of NOTIFY_SOCKET, for the whole-run tests of what a station tells it.
#pragma once

#include "Eventually.h"
#include "TempFolder.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <vector>

namespace kv::test {

// The service manager's end of NOTIFY_SOCKET: a datagram socket that a thread of its own reads at once, as
// the manager does (the kernel queues only a few datagrams; a full socket would hold the sender).
class NotifySocket {
public:
    NotifySocket() : Socket(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        Path.copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(bind(Socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        Reader = std::jthread([this](std::stop_token stop) {
            pollfd wait{Socket.Get(), POLLIN, 0};
            while (!stop.stop_requested()) {
                poll(&wait, 1, 50);
                Drain();
            }
        });
    }

    std::string Variable() const { return "NOTIFY_SOCKET=" + Path; }

    // Takes every message the socket holds now.
    void Drain() {
        std::lock_guard lock(Lock);
        char message[4096];
        for (ssize_t got; (got = recv(Socket.Get(), message, sizeof message, 0)) > 0;)
            Got.emplace_back(message, static_cast<std::size_t>(got));
    }
    std::vector<std::string> Messages() {
        std::lock_guard lock(Lock);
        return Got;
    }
    std::size_t Count(const std::string& message) {
        const std::vector<std::string> got = Messages();
        return static_cast<std::size_t>(std::count(got.begin(), got.end(), message));
    }
    // Waits until a message meets the condition, each message put to it once; false when none did within
    // the bound.
    template <typename Condition>
    bool WaitFor(Condition condition, std::chrono::seconds bound = std::chrono::seconds(30)) {
        std::size_t seen = 0;
        return Eventually(
            [&] {
                const std::vector<std::string> got = Messages();
                for (; seen < got.size(); ++seen)
                    if (condition(got[seen]))
                        return true;
                return false;
            },
            bound);
    }
    bool WaitForMessage(const std::string& message) {
        return WaitFor([&](const std::string& got) { return got == message; });
    }

private:
    TempFolder Folder{"kv-notify"}; // a short path: a socket's name has room for 107 bytes
    std::string Path = (Folder.Path() / "notify").string();
    UniqueFd Socket;
    std::mutex Lock; // guards Got and the reads, so that messages keep their order
    std::vector<std::string> Got;
    std::jthread Reader; // last: it stops before what it uses goes
};

} // namespace kv::test
