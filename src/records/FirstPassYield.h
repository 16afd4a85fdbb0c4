// First-pass yield, counted one way for the station window and for `report`: a unit that follows a failed
// one at the same place is taken as a retry of that receiver, and every other unit as a first attempt. The
// place is the receiver's serial when its record carries one, else the station's socket, else its device
// when no socket is known. The yield is the share of first attempts that completed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kv {

class FirstPassYield {
public:
    // The place of a unit; unitSerial is empty when its record carries none. Its first letter says which
    // kind of place it is.
    static std::string Place(std::string_view station, std::string_view socket, std::string_view device,
                             std::string_view unitSerial);
    // The same into `place`, whose storage is reused from call to call.
    static void Place(std::string& place, std::string_view station, std::string_view socket,
                      std::string_view device, std::string_view unitSerial);

    // One ended unit at a place (Place()), in the order the units ended; true when it was a first attempt.
    bool Add(const std::string& place, bool completed);
    // The same for a place by number, the places numbered from 0 by the caller: for records at a line's
    // scale, a byte a place.
    bool Add(std::size_t place, bool completed);

    int FirstAttempts() const { return Attempts; }
    int FirstPasses() const { return Passes; }

private:
    enum : std::uint8_t { NotSeen, LastCompleted, LastFailed };
    std::unordered_map<std::string, std::size_t> Numbers; // of the places added by name
    std::vector<std::uint8_t> Ended;                      // by place number
    int Attempts = 0;
    int Passes = 0;
};

} // namespace kv
