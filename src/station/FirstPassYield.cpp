#include "station/FirstPassYield.h"

namespace kv {

void FirstPassYield::Add(const std::string& place, bool completed) {
    auto [last, fresh] = LastFailed.try_emplace(place, false);
    if (fresh || !last->second) {
        ++Attempts;
        Passes += completed ? 1 : 0;
    }
    last->second = !completed;
}

} // namespace kv
