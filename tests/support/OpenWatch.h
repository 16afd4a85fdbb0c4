// Counts the openings of one file (inotify IN_OPEN), for tests that a program opens no device but the
// one it was asked for. Looking at a file (stat, access, /proc) is no opening.
#pragma once

#include <filesystem>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>

namespace kv::test {

class OpenWatch {
public:
    explicit OpenWatch(const std::string& path)
        : Fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), Watch(inotify_add_watch(Fd, path.c_str(), IN_OPEN)) {}
    ~OpenWatch() { close(Fd); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    bool Watching() const { return Fd >= 0 && Watch >= 0; }

    // The openings since the last call (the kernel queues them as they happen).
    int Openings() {
        int openings = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; (got = read(Fd, buffer, sizeof buffer)) > 0;)
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                openings += (event->mask & IN_OPEN) != 0 ? 1 : 0;
                at += sizeof(inotify_event) + event->len;
            }
        return openings;
    }

private:
    int Fd;
    int Watch;
};

// Whether the process holds the file open now: one of its descriptors names it.
inline bool HoldsOpen(long long pid, const std::string& path) {
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
        if (std::filesystem::read_symlink(fd.path(), error) == path)
            return true;
    return false;
}

} // namespace kv::test
