/*
 * Keeps a station's running tallies (unit outcomes, unrecorded units, route-check answers, a
 * transfer-time histogram, spool sizes and times) and turns them into Prometheus text on request.
 * AddUnit, AddUnrecordedUnit, AddRouteCheck and the setters only change fields. Render reads them
 * all into an Exposition, which writes HELP and TYPE lines for each family and one line for each
 * sample, each labelled with the station's name. Histogram buckets are summed into cumulative
 * counts only while rendering.
 */
#include "station/StationMetrics.h"

#include "update/Sha256.h"

#include <algorithm>
#include <charconv>

namespace kv {

namespace {

// The shortest text that reads back as the same number.
std::string Number(double value) {
    // With no format given, to_chars writes the shortest text that reads back exactly, so 5.0
    // becomes "5" and 0.1 stays "0.1"; 32 characters hold any double written this way.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// Seconds since the clock's epoch, keeping the fraction below a second.
double UnixSeconds(std::chrono::system_clock::time_point time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// A label value with backslash, double quote and line feed escaped.
std::string Quoted(const std::string& value) {
    std::string text = "\"";
    for (char c : value) {
        // Backslash and double quote get a backslash before them, so a"b is written "a\"b".
        if (c == '\\' || c == '"')
            text += '\\';
        // A line feed becomes the two characters backslash and n.
        text += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return text + "\"";
}

class Exposition {
public:
    // The station label is built once and goes first in every sample.
    explicit Exposition(const std::string& station) : StationLabel("station=" + Quoted(station)) {}

    void Family(const std::string& name, const char* type, const std::string& help) {
        Text += "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    }
    // One sample; `labels` beside the station's, e.g. "outcome=\"completed\"".
    void Sample(const std::string& name, const std::string& labels, const std::string& value) {
        // For example, Sample("x", "le=\"5\"", "3") for station s1 gives x{station="s1",le="5"} 3.
        Text += name + "{" + StationLabel + (labels.empty() ? "" : "," + labels) + "} " + value + "\n";
    }

    std::string Text;

private:
    const std::string StationLabel;
};

} // namespace

std::vector<ImageDigest> ImageDigestsOf(const FirmwareStore& store) {
    std::vector<ImageDigest> digests;
    // An image counts only when it has bytes and CheckSums finds nothing wrong with it.
    for (const StoredFirmware& firmware : store.All())
        if (!firmware.Bytes.empty() && store.CheckSums(firmware).empty())
            digests.push_back({std::string(firmware.Name), Sha256Hex({firmware.Bytes})});
    return digests;
}

StationMetrics::StationMetrics(std::vector<ImageDigest> images, std::string firmware,
                               std::chrono::system_clock::time_point started)
    : Images(std::move(images)), Firmware(std::move(firmware)), Started(started) {}

void StationMetrics::AddUnit(RunOutcome outcome, std::optional<double> transferSeconds,
                             std::chrono::system_clock::time_point ended) {
    // The outcome's enum value indexes Units. LastRecord moves for every outcome, not only for
    // completed units.
    ++Units[static_cast<std::size_t>(outcome)];
    LastRecord = ended;
    if (outcome != RunOutcome::Completed || !transferSeconds)
        return;
    // lower_bound finds the first bound not below the time, so a time equal to a bound falls in
    // that bucket: 5.0 goes to le 5, and 5.1 goes to le 10.
    const auto bucket = std::lower_bound(TransferBuckets.begin(), TransferBuckets.end(), *transferSeconds);
    // A time over 600 finds no bucket. It still adds to TransferCount and TransferSum, so it shows
    // only in +Inf.
    if (bucket != TransferBuckets.end())
        ++Transfers[static_cast<std::size_t>(bucket - TransferBuckets.begin())];
    ++TransferCount;
    TransferSum += *transferSeconds;
}

void StationMetrics::AddUnrecordedUnit() {
    ++Unrecorded;
}

void StationMetrics::AddRouteCheck(RouteResult result) {
    // The remaining results index RouteChecks by their enum value.
    if (result != RouteResult::Stopped)
        ++RouteChecks[static_cast<std::size_t>(result)];
}

void StationMetrics::SetSpool(std::size_t waiting, std::size_t refused) {
    SpoolWaiting = waiting;
    SpoolRefused = refused;
}

std::string StationMetrics::Render(const RecordIdentity& identity) const {
    Exposition out(identity.Station);
    out.Family("kvuploader_units_total", "counter",
               "Units that ended since the station started, by outcome.");
    for (std::size_t i = 0; i < Units.size(); ++i)
        out.Sample("kvuploader_units_total", "outcome=" + Quoted(OutcomeName(static_cast<RunOutcome>(i))),
                   std::to_string(Units[i]));
    // Units whose record was not written appear as one more outcome value in the same family.
    out.Sample("kvuploader_units_total", "outcome=\"record-not-written\"", std::to_string(Unrecorded));
    out.Family("kvuploader_units_running", "gauge", "Units under way.");
    out.Sample("kvuploader_units_running", "", std::to_string(Running));

    out.Family("kvuploader_transfer_seconds", "histogram",
               "Seconds from the first block to the end, of the units that completed.");
    // Running total: per-bucket counts {2, 1, 0, …} render as le 5 → 2, le 10 → 3, le 20 → 3.
    std::uint64_t below = 0;
    for (std::size_t i = 0; i < TransferBuckets.size(); ++i) {
        below += Transfers[i];
        out.Sample("kvuploader_transfer_seconds_bucket", "le=" + Quoted(Number(TransferBuckets[i])),
                   std::to_string(below));
    }
    // +Inf equals the count of completed units that gave a time, including those over 600.
    out.Sample("kvuploader_transfer_seconds_bucket", "le=\"+Inf\"", std::to_string(TransferCount));
    out.Sample("kvuploader_transfer_seconds_sum", "", Number(TransferSum));
    out.Sample("kvuploader_transfer_seconds_count", "", std::to_string(TransferCount));

    out.Family("kvuploader_route_checks_total", "counter",
               "Units that asked the line before their first block, by what it said: allowed, refused, or "
               "unanswered (no answer in time, not 2xx, no such JSON).");
    for (std::size_t i = 0; i < RouteChecks.size(); ++i)
        out.Sample("kvuploader_route_checks_total",
                   "result=" + Quoted(RouteResultName(static_cast<RouteResult>(i))),
                   std::to_string(RouteChecks[i]));

    out.Family("kvuploader_spool_records", "gauge", "Records waiting in the spool for the line's server.");
    out.Sample("kvuploader_spool_records", "", std::to_string(SpoolWaiting));
    out.Family("kvuploader_spool_rejected_records", "gauge",
               "Records the line's server refused, kept in the spool's rejected folder.");
    out.Sample("kvuploader_spool_rejected_records", "", std::to_string(SpoolRefused));
    // The family is left out until the first AddUnit.
    if (LastRecord) {
        out.Family("kvuploader_last_record_timestamp_seconds", "gauge",
                   "When the last unit ended and its record was made, in seconds since the epoch.");
        out.Sample("kvuploader_last_record_timestamp_seconds", "", Number(UnixSeconds(*LastRecord)));
    }
    out.Family("kvuploader_start_time_seconds", "gauge",
               "When the station started, in seconds since the epoch.");
    out.Sample("kvuploader_start_time_seconds", "", Number(UnixSeconds(Started)));

    out.Family("kvuploader_station_info", "gauge",
               "The station's tool version and firmware source; always 1.");
    out.Sample("kvuploader_station_info",
               "version=" + Quoted(identity.ToolVersion) + ",firmware=" + Quoted(Firmware), "1");
    // Only a non-empty digest from SetRelease renders the release family.
    if (!SumsSha256.empty()) {
        out.Family("kvuploader_release_info", "gauge",
                   "The release the station writes, named by the SHA-256 of its checksum list; always 1.");
        out.Sample("kvuploader_release_info", "sums_sha256=" + Quoted(SumsSha256), "1");
    }
    out.Family("kvuploader_image_info", "gauge",
               "Each image the station can write, with its SHA-256; always 1.");
    for (const ImageDigest& image : Images)
        out.Sample("kvuploader_image_info", "image=" + Quoted(image.Name) + ",sha256=" + Quoted(image.Sha256),
                   "1");
    return out.Text;
}

} // namespace kv
