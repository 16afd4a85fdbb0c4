// Owns a POSIX file descriptor: closes it when it goes out of scope or is replaced. -1 owns nothing.
#pragma once

#include <unistd.h>
#include <utility>

namespace kv {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : Fd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : Fd(std::exchange(other.Fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other)
            Reset(std::exchange(other.Fd, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return Fd; }
    bool IsOpen() const { return Fd >= 0; }
    // Closes the one owned (if any) and owns fd instead.
    void Reset(int fd = -1) {
        if (Fd >= 0)
            ::close(Fd);
        Fd = fd;
    }
    // Lets the descriptor go without closing it (its new owner closes it) and gives it.
    int Release() { return std::exchange(Fd, -1); }
    // Closes now and reports whether the close succeeded (it can report a late write error).
    bool Close() { return ::close(std::exchange(Fd, -1)) == 0; }

private:
    int Fd = -1;
};

} // namespace kv
