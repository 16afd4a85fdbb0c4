#include "station/FirstPassYield.h"

namespace kv {

void FirstPassYield::Add(const std::string& station, const std::string& socket, const std::string& device,
                         bool completed) {
    auto [last, fresh] = LastFailed.try_emplace({station, socket.empty() ? device : socket}, false);
    if (fresh || !last->second) {
        ++Attempts;
        Passes += completed ? 1 : 0;
    }
    last->second = !completed;
}

} // namespace kv
