// What a unit's reason names beside its outcome, as the engine hands it to a front end that words the
// reason in its own language: here the program and pid holding a busy port.
#include "ChildProcess.h"
#include "PtyPeer.h"
#include "StationRecorder.h"
#include "station/Station.h"

#include <gtest/gtest.h>

namespace kv::test {
namespace {

TEST(OutcomeValues, ABusyPortNamesItsHolderAndPid) {
    PtyPeer receiver;
    // Another program holds the line open, as a getty or a terminal program would.
    ChildProcess holder("/bin/sh",
                        {"-c", "exec 3<>\"$0\"; echo holding; exec sleep 60", receiver.SlavePath()});
    ASSERT_TRUE(holder.WaitForOutput("holding"));
    StationRecorder observer;
    Station station({}, FirmwareStore::Load(""), nullptr, observer);
    station.Add(receiver.SlavePath());
    bool done = false;
    static_cast<void>(TendUntil(
        station, [&] { return !observer.Ended.empty(); }, std::chrono::seconds(20), done));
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
