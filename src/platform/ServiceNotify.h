// Tells the service manager that started this process (systemd, through the socket NOTIFY_SOCKET names)
// how the service is: ready, its status line, stopping, and alive for its watchdog. Without NOTIFY_SOCKET
// nothing is sent.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace kv {

class ServiceNotify {
public:
    // Reads the watchdog's time (WATCHDOG_USEC, for this process when WATCHDOG_PID is set).
    ServiceNotify();

    void Ready() const;
    // A reload begins (RELOADING=1 with the monotonic clock's time, as Type=notify-reload expects); Ready
    // says that it ended.
    void Reloading() const;
    // A line the manager shows with the service ("12 completed, 1 failed, ...").
    void Status(const std::string& text) const;
    void Stopping() const;
    // How often the manager wants to hear that the service is alive (half its watchdog time); nothing
    // when it keeps no watchdog.
    std::optional<std::chrono::microseconds> AliveInterval() const { return Interval; }
    void Alive() const;

private:
    std::optional<std::chrono::microseconds> Interval;
};

} // namespace kv
