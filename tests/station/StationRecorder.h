// What a station's observer hears, kept for the engine's tests to look at; and a loop that tends a
// station as a front end does until a condition holds.
#pragma once

#include "station/Station.h"

#include <chrono>
#include <functional>
#include <poll.h>
#include <string>
#include <utility>
#include <vector>

namespace kv::test {

class StationRecorder final : public StationObserver {
public:
    void OnUnitStarted(const UnitStatus& status) override { Started.push_back(status); }
    void OnUnitChanged(const UnitStatus& status) override { Changed.push_back(status); }
    void OnUnitEnded(const UnitStatus& status, const UnitRecord& record, bool recorded) override {
        Ended.push_back(status);
        Records.push_back(record);
        Recorded.push_back(recorded);
    }
    void OnDeviceRemoved(const std::string& device) override { Removed.push_back(device); }
    void OnDevicePresent(const std::string& device) override { Present.push_back(device); }
    void OnDeviceWaiting(const std::string& device, WaitReason reason) override {
        Waiting.emplace_back(device, reason);
    }
    void OnScansWaiting(const std::vector<std::string>& serials) override { Scans.push_back(serials); }
    void OnNotice(const std::string& text) override { Notices.push_back(text); }
    void OnCountsChanged(const StationCounts& counts) override { Counts.push_back(counts); }
    void OnHeldRecordWritten(const UnitRecord& record) override { HeldWritten.push_back(record.Device); }

    std::vector<UnitStatus> Started, Changed, Ended;
    std::vector<UnitRecord> Records;
    std::vector<bool> Recorded;
    std::vector<std::string> Removed, Present, Notices;
    std::vector<std::string> HeldWritten; // the devices of held records the records file took since
    std::vector<std::pair<std::string, WaitReason>> Waiting;
    std::vector<std::vector<std::string>> Scans; // each list the observer heard
    std::vector<StationCounts> Counts;
};

// Tends the station, waiting on its handles, until the condition holds; false when it did not within the
// bound. `done` gets what the last Tend said.
inline bool TendUntil(Station& station, const std::function<bool()>& condition, std::chrono::seconds bound,
                      bool& done) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::vector<pollfd> waits;
        for (int handle : station.Handles())
            waits.push_back({handle, POLLIN, 0});
        poll(waits.data(), waits.size(), 100);
        done = station.Tend();
    }
    return true;
}

} // namespace kv::test
