#include "station/FirstPassYield.h"

namespace kv {

std::string FirstPassYield::Place(const std::string& station, const std::string& socket,
                                  const std::string& device, const std::string& unitSerial) {
    // The first letter keeps a serial apart from any station's socket; the NUL a station's name from its
    // socket's.
    if (!unitSerial.empty())
        return "u" + unitSerial;
    return "s" + station + '\0' + (socket.empty() ? device : socket);
}

bool FirstPassYield::Add(const std::string& place, bool completed) {
    auto [last, fresh] = LastFailed.try_emplace(place, false);
    const bool first = fresh || !last->second;
    if (first) {
        ++Attempts;
        Passes += completed ? 1 : 0;
    }
    last->second = !completed;
    return first;
}

} // namespace kv
