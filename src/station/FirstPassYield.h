// First-pass yield, counted one way for the station window and for `report`: receivers carry no serial
// number of their own in a record, so a unit that follows a failed one in the same place (a station's
// socket, or its device when no socket is known) is taken as a retry of that receiver, and every other
// unit as a first attempt. The yield is the share of first attempts that completed.
#pragma once

#include <map>
#include <string>
#include <utility>

namespace kv {

class FirstPassYield {
public:
    // One ended unit, in the order the units ended: its station, its socket (empty when none is known)
    // and its device. The place is the station's socket, else its device.
    void Add(const std::string& station, const std::string& socket, const std::string& device,
             bool completed);

    int FirstAttempts() const { return Attempts; }
    int FirstPasses() const { return Passes; }

private:
    std::map<std::pair<std::string, std::string>, bool> LastFailed; // by station and place
    int Attempts = 0;
    int Passes = 0;
};

} // namespace kv
