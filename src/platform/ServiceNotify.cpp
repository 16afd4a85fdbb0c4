/*
 * Each method sends one newline-separated state line to the manager through Send; only the
 * constructor asks systemd anything, reading the watchdog time once into Interval.
 */
#include "platform/ServiceNotify.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <systemd/sd-daemon.h>

namespace kv {

namespace {

// A message the manager may not take (none listens, the socket is full) changes nothing for the station.
void Send(const std::string& state) {
    [[maybe_unused]] int sent = sd_notify(0, state.c_str());
}

} // namespace

ServiceNotify::ServiceNotify() {
    std::uint64_t watchdog = 0;
    // A positive result means a watchdog applies to this process; WATCHDOG_USEC=30000000 gives an
    // interval of 15000000 µs, and the max keeps a 1 µs watchdog from giving a zero interval.
    if (sd_watchdog_enabled(0, &watchdog) > 0 && watchdog > 0)
        Interval = std::chrono::microseconds(std::max<std::uint64_t>(watchdog / 2, 1));
}

void ServiceNotify::Ready() const {
    Send("READY=1");
}

void ServiceNotify::Reloading() const {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds and nanoseconds become microseconds: 5 s and 2500000 ns give 5002500.
    const std::uint64_t micros =
        static_cast<std::uint64_t>(now.tv_sec) * 1000000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
    Send("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(micros));
}

void ServiceNotify::Status(const std::string& text) const {
    Send("STATUS=" + text);
}

void ServiceNotify::Stopping() const {
    Send("STOPPING=1");
}

void ServiceNotify::Alive() const {
    Send("WATCHDOG=1");
}

} // namespace kv
