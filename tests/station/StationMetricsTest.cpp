// The station's metrics as text: what each count and fact renders as, in the exposition format.
#include "station/StationMetrics.h"

#include "update/Sha256.h"

#include <gtest/gtest.h>

namespace kv::test {
namespace {

using namespace std::chrono;

// A fixed start time keeps every rendered timestamp exact: it renders as
// kvuploader_start_time_seconds 1765620000, and a unit ended 90.5 s later renders as last record
// 1765620090.5.
const system_clock::time_point Started = system_clock::time_point(seconds(1765620000));
// The station name becomes the station label on every series; the version string only appears in
// kvuploader_station_info.
const RecordIdentity Identity{"line3-s1", "kvuploader-cli 6.5.2.8", std::nullopt, std::nullopt};

// Whole-line match: the trailing newline keeps an expected "} 2" from matching a rendered "} 20",
// so a wrong count cannot pass by prefix.
bool Has(const std::string& text, const std::string& line) {
    return text.find(line + "\n") != std::string::npos;
}

TEST(StationMetrics, CountsUnitsByOutcomeAndTheirFiguresWithTheStationsName) {
    // One image digest yields one kvuploader_image_info series; "test" is the firmware label of
    // kvuploader_station_info.
    StationMetrics metrics({{"ImageQ87B", std::string(64, 'a')}}, "test", Started);
    // Only completed units feed the histogram: 12.5 and 47.0 give sum 59.5 and count 2, with 12.5
    // first counted at le="20" and 47 at le="60".
    metrics.AddUnit(RunOutcome::Completed, 12.5, Started + seconds(30));
    metrics.AddUnit(RunOutcome::Completed, 47.0, Started + seconds(60));
    metrics.AddUnit(RunOutcome::Stalled, 3.0, Started + seconds(61));
    // A refused unit has no transfer time, yet its end time (Started + 90.5 s) is the latest and
    // so becomes the last record timestamp.
    metrics.AddUnit(RunOutcome::Refused, std::nullopt, Started + milliseconds(90500));
    metrics.SetRunning(3);
    // The two figures render as kvuploader_spool_records 2 and kvuploader_spool_rejected_records
    // 1.
    metrics.SetSpool(2, 1);
    const std::string text = metrics.Render(Identity);

    // Outcomes never added (no-firmware, interrupted) still render with 0, and bucket counts are
    // cumulative, so le="600" and le="+Inf" repeat the total of 2.
    for (const std::string& line : std::vector<std::string>{
             "# TYPE kvuploader_units_total counter",
             "kvuploader_units_total{station=\"line3-s1\",outcome=\"completed\"} 2",
             "kvuploader_units_total{station=\"line3-s1\",outcome=\"stalled\"} 1",
             "kvuploader_units_total{station=\"line3-s1\",outcome=\"refused\"} 1",
             "kvuploader_units_total{station=\"line3-s1\",outcome=\"no-firmware\"} 0",
             "kvuploader_units_total{station=\"line3-s1\",outcome=\"interrupted\"} 0",
             "# TYPE kvuploader_units_running gauge",
             "kvuploader_units_running{station=\"line3-s1\"} 3",
             // Cumulative buckets of the completed units only.
             "# TYPE kvuploader_transfer_seconds histogram",
             "kvuploader_transfer_seconds_bucket{station=\"line3-s1\",le=\"10\"} 0",
             "kvuploader_transfer_seconds_bucket{station=\"line3-s1\",le=\"20\"} 1",
             "kvuploader_transfer_seconds_bucket{station=\"line3-s1\",le=\"45\"} 1",
             "kvuploader_transfer_seconds_bucket{station=\"line3-s1\",le=\"60\"} 2",
             "kvuploader_transfer_seconds_bucket{station=\"line3-s1\",le=\"600\"} 2",
             "kvuploader_transfer_seconds_bucket{station=\"line3-s1\",le=\"+Inf\"} 2",
             "kvuploader_transfer_seconds_sum{station=\"line3-s1\"} 59.5",
             "kvuploader_transfer_seconds_count{station=\"line3-s1\"} 2",
             "kvuploader_spool_records{station=\"line3-s1\"} 2",
             "kvuploader_spool_rejected_records{station=\"line3-s1\"} 1",
             "kvuploader_last_record_timestamp_seconds{station=\"line3-s1\"} 1765620090.5",
             "kvuploader_start_time_seconds{station=\"line3-s1\"} 1765620000",
             "kvuploader_station_info{station=\"line3-s1\",version=\"kvuploader-cli "
             "6.5.2.8\",firmware=\"test\"} 1",
             "kvuploader_image_info{station=\"line3-s1\",image=\"ImageQ87B\",sha256=\"" +
                 std::string(64, 'a') + "\"} 1",
         })
        EXPECT_TRUE(Has(text, line)) << line << "\n" << text;
}

// A bucket holds the times up to and including its bound: a transfer of exactly 30 s is in le="30".
TEST(StationMetrics, ATransferOnABucketsBoundIsInThatBucket) {
    // Each case puts a single transfer in a fresh metrics object, so its first bucket reads 1 and
    // the bucket below reads 0.
    const struct {
        double Seconds;
        const char* Within;    // the first bucket that counts it
        const char* NotWithin; // the bucket below
    } cases[] = {
        {5, "5", nullptr},   {30, "30", "20"},       {30.001, "45", "30"},
        {600, "600", "300"}, {600.5, "+Inf", "600"},
    };
    for (const auto& c : cases) {
        StationMetrics metrics({}, "test", Started);
        metrics.AddUnit(RunOutcome::Completed, c.Seconds, Started + seconds(700));
        const std::string text = metrics.Render(Identity);
        const auto bucket = [](const char* bound, int count) {
            return "kvuploader_transfer_seconds_bucket{station=\"line3-s1\",le=\"" + std::string(bound) +
                   "\"} " + std::to_string(count);
        };
        EXPECT_TRUE(Has(text, bucket(c.Within, 1))) << c.Seconds << "\n" << text;
        // Five seconds has no lower bucket to check, so its NotWithin is null.
        if (c.NotWithin) {
            EXPECT_TRUE(Has(text, bucket(c.NotWithin, 0))) << c.Seconds << "\n" << text;
        }
    }
}

TEST(StationMetrics, EveryMetricHasHelpAndTypeAndTheLastRecordOnlyOnceThereIsOne) {
    // No unit added: the last record series must be absent rather than rendered with a zero time,
    // while counters and the histogram count still render 0.
    StationMetrics metrics({}, "test", Started);
    const std::string text = metrics.Render(Identity);
    EXPECT_EQ(text.find("kvuploader_last_record_timestamp_seconds"), std::string::npos) << text;
    EXPECT_TRUE(Has(text, "kvuploader_units_total{station=\"line3-s1\",outcome=\"completed\"} 0")) << text;
    EXPECT_TRUE(Has(text, "kvuploader_transfer_seconds_count{station=\"line3-s1\"} 0")) << text;
    std::size_t helps = 0, types = 0;
    // The ++at moves the search one past each match so the same "# HELP " is not found again.
    for (std::size_t at = 0; (at = text.find("# HELP ", at)) != std::string::npos; ++at)
        ++helps;
    for (std::size_t at = 0; (at = text.find("# TYPE ", at)) != std::string::npos; ++at)
        ++types;
    // Nine metrics render here; kvuploader_release_info stays out until a release is set, and each
    // HELP must pair with one TYPE.
    EXPECT_EQ(helps, 9u) << text;
    EXPECT_EQ(types, helps) << text;
}

// Each route check counts under what the line said, from zero; one the station's own stop cut short is
// the line's fault in no way, and counts nowhere.
TEST(StationMetrics, CountsRouteChecksByWhatTheLineSaid) {
    StationMetrics metrics({}, "test", Started);
    // Builds the expected series line for a result label and its count.
    const auto series = [](const char* result, int count) {
        return "kvuploader_route_checks_total{station=\"line3-s1\",result=\"" + std::string(result) + "\"} " +
               std::to_string(count);
    };
    // All three results render with 0 before any check is added.
    for (const char* result : {"allowed", "refused", "unanswered"})
        EXPECT_TRUE(Has(metrics.Render(Identity), series(result, 0))) << result;
    // Stopped is added but must leave every count unchanged and add no "stopped" label anywhere.
    for (RouteResult result : {RouteResult::Allowed, RouteResult::Refused, RouteResult::Refused,
                               RouteResult::Unanswered, RouteResult::Stopped})
        metrics.AddRouteCheck(result);
    const std::string text = metrics.Render(Identity);
    EXPECT_TRUE(Has(text, series("allowed", 1))) << text;
    EXPECT_TRUE(Has(text, series("refused", 2))) << text;
    EXPECT_TRUE(Has(text, series("unanswered", 1))) << text;
    EXPECT_EQ(text.find("stopped"), std::string::npos) << text;
}

TEST(StationMetrics, CountsTheRecordsNotWrittenFromZero) {
    StationMetrics metrics({}, "test", Started);
    // Units whose record was not written count under units_total with their own outcome label, not
    // in a separate metric.
    const std::string series = "kvuploader_units_total{station=\"line3-s1\",outcome=\"record-not-written\"} ";
    EXPECT_TRUE(Has(metrics.Render(Identity), series + "0"));
    metrics.AddUnrecordedUnit();
    metrics.AddUnrecordedUnit();
    EXPECT_TRUE(Has(metrics.Render(Identity), series + "2"));
}

TEST(StationMetrics, NamesTheReleaseByItsChecksumListWhenThereIsOne) {
    StationMetrics metrics({}, "/srv/firmware/2026-12", Started);
    // A firmware path alone names no release; the info series appears only once SetRelease gets a
    // checksum-list digest.
    EXPECT_EQ(metrics.Render(Identity).find("kvuploader_release_info"), std::string::npos);
    const std::string sums(64, 'c');
    metrics.SetRelease(sums);
    std::string text = metrics.Render(Identity);
    EXPECT_TRUE(Has(text, "# TYPE kvuploader_release_info gauge")) << text;
    EXPECT_TRUE(Has(text, "kvuploader_release_info{station=\"line3-s1\",sums_sha256=\"" + sums + "\"} 1"))
        << text;
    // A release without a list (after a reload, say) names none.
    metrics.SetRelease("");
    text = metrics.Render(Identity);
    EXPECT_EQ(text.find("kvuploader_release_info"), std::string::npos) << text;
}

TEST(StationMetrics, LabelValuesAreEscaped) {
    StationMetrics metrics({}, "/srv/firmware/\"new\"", Started);
    const std::string text =
        metrics.Render({"line \"3\"\\s1\nb", "kvuploader-cli 6.5.2.8", std::nullopt, std::nullopt});
    EXPECT_TRUE(Has(text, "kvuploader_units_running{station=\"line \\\"3\\\"\\\\s1\\nb\"} 0")) << text;
    EXPECT_NE(text.find("firmware=\"/srv/firmware/\\\"new\\\"\""), std::string::npos) << text;
}

TEST(StationMetrics, ImageDigestsAreThoseOfTheUsableImages) {
    const FirmwareStore store = FirmwareStore::BuiltIn();
    const std::vector<ImageDigest> digests = ImageDigestsOf(store);
    // One digest per image of the store, in the store's order, each a 64-character hex SHA-256 of
    // the image's bytes.
    ASSERT_EQ(digests.size(), store.All().size());
    EXPECT_EQ(digests.front().Name, store.All().front().Name);
    EXPECT_EQ(digests.front().Sha256.size(), 64u);
    EXPECT_EQ(digests.front().Sha256, Sha256Hex({store.All().front().Bytes}));
    // A folder that does not exist yields a store with no usable images, so no digests.
    EXPECT_TRUE(ImageDigestsOf(FirmwareStore::FromFolder("/nonexistent")).empty());
}

} // namespace
} // namespace kv::test
