// A station's end, whichever front end: one exit code from its counts, held records, delivery and stop
// signal, and the lines that leave held records on stderr.
#include "station/StationEnd.h"

#include "run/ExitCodes.h"

#include <gtest/gtest.h>

namespace kv::test {
namespace {

// The cases fix an order of precedence: a held record or a record the delivery lost gives
// ExitUnitFailed even over a signal; otherwise a signal gives 128 plus its number (15 gives 143, 2
// gives 130); then a failed unit, or no unit at all, gives ExitUnitFailed; then records left or
// refused give ExitNotDelivered; only then ExitOk.
TEST(StationEnd, OneExitCodeFromTheCountsTheRecordsTheDeliveryAndTheSignal) {
    DeliveryResult delivered, lost, left, refused;
    // `delivered` stays as constructed, while the other three post and each carry one kind of
    // shortfall, so each case tests one cause alone.
    lost.Posting = left.Posting = refused.Posting = true;
    lost.Lost = 1;
    left.Left = 2;
    refused.Refused = 1;
    const struct {
        const char* What;
        StationCounts Counts; // completed, failed, running, held
        // A reference into the four results above, which outlive the loop that reads the table.
        const DeliveryResult& Delivered;
        int Signal;
        int Code;
    } cases[] = {
        {"every unit completed", {3, 0, 0, 0}, delivered, 0, ExitOk},
        {"a unit failed", {3, 1, 0, 0}, delivered, 0, ExitUnitFailed},
        {"no unit at all", {0, 0, 0, 0}, delivered, 0, ExitUnitFailed},
        {"records left in the spool", {3, 0, 0, 0}, left, 0, ExitNotDelivered},
        {"records the server refused", {3, 0, 0, 0}, refused, 0, ExitNotDelivered},
        {"a failed unit wins over the spool", {3, 1, 0, 0}, left, 0, ExitUnitFailed},
        {"a signal", {3, 0, 0, 0}, delivered, 15, 143},
        {"a signal wins over a failed unit", {0, 2, 0, 0}, left, 2, 130},
        {"a held record wins over a signal", {3, 1, 0, 1}, delivered, 15, ExitUnitFailed},
        {"a record the delivery lost wins over a signal", {3, 0, 0, 0}, lost, 1, ExitUnitFailed},
        {"a held record with every unit otherwise done", {0, 1, 0, 1}, delivered, 0, ExitUnitFailed},
    };
    // Each failure names its case by its What text.
    for (const auto& c : cases)
        EXPECT_EQ(StationExitCode(c.Counts, c.Delivered, c.Signal), c.Code) << c.What;
}

// `update`'s one unit ends by the same rule, its run's own code in place of the station's 8.
TEST(StationEnd, UpdateEndsByTheSameRuleWithItsRunsOwnCode) {
    DeliveryResult delivered, lost, left;
    lost.Posting = left.Posting = true;
    lost.Lost = 1;
    left.Left = 1;
    const struct {
        const char* What;
        // Stands where the station's count of held records stands, and takes precedence the same
        // way.
        bool RecordLost;
        const DeliveryResult& Delivered;
        int Signal;
        int RunCode;
        int Code;
    } cases[] = {
        {"completed", false, delivered, 0, ExitOk, ExitOk},
        {"completed, its record left in the spool", false, left, 0, ExitOk, ExitNotDelivered},
        {"stalled, its record left in the spool", false, left, 0, ExitStalled, ExitStalled},
        {"interrupted by SIGINT", false, delivered, 2, 130, 130},
        {"a lost record wins over a signal", true, delivered, 15, 143, ExitUnitFailed},
        {"a record the delivery lost wins over the run's code", false, lost, 0, ExitStalled, ExitUnitFailed},
    };
    // The run's code passes through except where the delivery or a lost record says more: ExitOk
    // with a record left becomes ExitNotDelivered, while ExitStalled stays ExitStalled.
    for (const auto& c : cases)
        EXPECT_EQ(EndExitCode(c.RecordLost, c.Delivered, c.Signal, c.RunCode), c.Code) << c.What;
}

TEST(StationEnd, HeldRecordsAreNamedThenGivenWhole) {
    // No held records give no summary at all.
    EXPECT_TRUE(HeldRecordsLines("/srv/records.jsonl", {}, {}, true).Summaries.empty());
    UnitRecord first, second;
    first.Device = "/dev/ttyUSB1";
    first.Outcome = "completed";
    second.Device = "/dev/ttyUSB2";
    second.Outcome = "stalled";
    // Whether the records file is regular only adds or drops the note that the next start appends
    // them.
    for (const bool regular : {true, false}) {
        const HeldRecordsText text = HeldRecordsLines("/srv/records.jsonl", {first, second}, {}, regular);
        EXPECT_EQ(text.Summaries,
                  std::vector<std::string>{std::string("the records file /srv/records.jsonl lacks 2 unit(s): "
                                                       "/dev/ttyUSB1, /dev/ttyUSB2; their records follow") +
                                           (regular ? " (the next start appends them)" : "")});
        ASSERT_EQ(text.Records.size(), 2u);
        // Each held record is RecordLine's text without its closing newline.
        EXPECT_EQ(text.Records[0] + "\n", RecordLine(first));
        EXPECT_EQ(text.Records[1] + "\n", RecordLine(second));
    }
    // A record its intent could not keep either is named apart: the next start records it as interrupted.
    first.RecordId = "id-1";
    second.RecordId = "id-2";
    // The third argument names the records that their intents cannot keep either: they get a
    // summary of their own, after that of the others.
    const HeldRecordsText split = HeldRecordsLines("/srv/records.jsonl", {first, second}, {second}, true);
    EXPECT_EQ(
        split.Summaries,
        (std::vector<std::string>{
            "the records file /srv/records.jsonl lacks 1 unit(s): /dev/ttyUSB1; their records follow "
            "(the next start appends them)",
            "the records file /srv/records.jsonl lacks 1 unit(s): /dev/ttyUSB2; their records follow, and "
            "neither the records file nor their intents keep them: the next start records them as "
            "interrupted"}));
    // The split changes only the summaries: every held record is still given whole, one line per
    // unit.
    EXPECT_EQ(split.Records.size(), 2u);
}

} // namespace
} // namespace kv::test
