// What a unit's reason names beside its outcome, as the engine hands it to a front end that words the
// reason in its own language: here the program and pid holding a busy port.
#include "ChildProcess.h"
#include "PtyPeer.h"
#include "station/Station.h"

#include <gtest/gtest.h>
#include <poll.h>

namespace kv::test {
namespace {

class Ends final : public StationObserver {
public:
    void OnUnitStarted(const UnitStatus&) override {}
    void OnUnitChanged(const UnitStatus&) override {}
    void OnUnitEnded(const UnitStatus& status, const UnitRecord&, bool) override { Ended.push_back(status); }
    void OnDeviceRemoved(const std::string&) override {}
    void OnDeviceWaiting(const std::string&, WaitReason) override {}
    void OnScansWaiting(const std::vector<std::string>&) override {}
    void OnNotice(const std::string&) override {}
    std::vector<UnitStatus> Ended;
};

TEST(OutcomeValues, ABusyPortNamesItsHolderAndPid) {
    PtyPeer receiver;
    // Another program holds the line open, as a getty or a terminal program would.
    ChildProcess holder("/bin/sh",
                        {"-c", "exec 3<>\"$0\"; echo holding; exec sleep 60", receiver.SlavePath()});
    ASSERT_TRUE(holder.WaitForOutput("holding"));
    Ends observer;
    Station station({}, FirmwareStore::Load(""), nullptr, observer);
    station.Add(receiver.SlavePath());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (observer.Ended.empty() && std::chrono::steady_clock::now() < deadline) {
        std::vector<pollfd> waits;
        for (int handle : station.Handles())
            waits.push_back({handle, POLLIN, 0});
        poll(waits.data(), waits.size(), 100);
        static_cast<void>(station.Tend());
    }
    ASSERT_EQ(observer.Ended.size(), 1u);
    const UnitStatus& unit = observer.Ended.front();
    ASSERT_EQ(unit.Outcome, RunOutcome::Busy) << unit.Detail;
    EXPECT_EQ(unit.Values.OpenError, ComOpenError::Busy);
    EXPECT_EQ(unit.Values.Holder, "sleep") << unit.Detail;
    EXPECT_EQ(unit.Values.HolderPid, holder.Id()) << unit.Detail;
    EXPECT_FALSE(unit.Values.Address);
}

} // namespace
} // namespace kv::test
