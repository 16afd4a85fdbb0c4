/*
 * Counts first-pass yield: a place becomes a text key, the key a number, and the number indexes
 * one byte holding how the last unit there ended.
 */
#include "records/FirstPassYield.h"

namespace kv {

std::string FirstPassYield::Place(std::string_view station, std::string_view socket, std::string_view device,
                                  std::string_view unitSerial) {
    std::string place;
    Place(place, station, socket, device, unitSerial);
    return place;
}

void FirstPassYield::Place(std::string& place, std::string_view station, std::string_view socket,
                           std::string_view device, std::string_view unitSerial) {
    // The first letter keeps a serial apart from any station's socket; the NUL a station's name from its
    // socket's.
    if (!unitSerial.empty()) {
        place.assign("u").append(unitSerial);
        return;
    }
    // Station "A" with no socket on device "ttyUSB0" gives "sA", a NUL, then "ttyUSB0".
    place.assign("s").append(station).append(1, '\0').append(socket.empty() ? device : socket);
}

bool FirstPassYield::Add(const std::string& place, bool completed) {
    // A new name takes the next number (the count before it is inserted); a repeated name keeps
    // its own.
    return Add(Numbers.try_emplace(place, Numbers.size()).first->second, completed);
}

bool FirstPassYield::Add(std::size_t place, bool completed) {
    if (place >= Ended.size())
        Ended.resize(place + 1, NotSeen);
    // Only a place whose last unit failed makes a retry; after a completion, or at a new place,
    // the unit counts again.
    const bool first = Ended[place] != LastFailed;
    if (first) {
        ++Attempts;
        Passes += completed ? 1 : 0;
    }
    Ended[place] = completed ? LastCompleted : LastFailed;
    return first;
}

} // namespace kv
