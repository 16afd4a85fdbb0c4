// First-pass yield, counted one way for the station window and for `report`: a unit that follows a failed
// one at the same place is taken as a retry of that receiver, and every other unit as a first attempt. The
// place is the receiver's serial when its record carries one, else the station's socket, else its device
// when no socket is known. The yield is the share of first attempts that completed.
#pragma once

#include <string>
#include <unordered_map>

namespace kv {

class FirstPassYield {
public:
    // The place of a unit; unitSerial is empty when its record carries none.
    static std::string Place(const std::string& station, const std::string& socket, const std::string& device,
                             const std::string& unitSerial);

    // One ended unit at a place (Place()), in the order the units ended; true when it was a first attempt.
    bool Add(const std::string& place, bool completed);

    int FirstAttempts() const { return Attempts; }
    int FirstPasses() const { return Passes; }

private:
    std::unordered_map<std::string, bool> LastFailed; // by place
    int Attempts = 0;
    int Passes = 0;
};

} // namespace kv
