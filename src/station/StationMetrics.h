// A station's figures for Prometheus: the units by outcome, those running, the transfer times, the line's
// answers to route checks, the records waiting for the line's server or not written, and what the station is
// and writes (its release), as the text exposition format that the node exporter's textfile collector reads.
// It only counts and renders; the station writes the file.
#pragma once

#include "records/UnitRecord.h"
#include "run/RunOutcome.h"
#include "update/FirmwareStore.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv {

// An image the station may write, with its SHA-256 in lower-case hex.
struct ImageDigest {
    std::string Name;
    std::string Sha256;
};

// The images of a store that a run may write (usable, and released when it requires a checksum list), in
// its order.
std::vector<ImageDigest> ImageDigestsOf(const FirmwareStore& store);

class StationMetrics {
public:
    // The upper bounds of the transfer-time histogram's buckets, in seconds (+Inf follows).
    static constexpr std::array<double, 11> TransferBuckets{5, 10, 20, 30, 45, 60, 90, 120, 180, 300, 600};

    // `firmware` as a record names the source ("test", "built-in" or the folder).
    StationMetrics(std::vector<ImageDigest> images, std::string firmware,
                   std::chrono::system_clock::time_point started);

    // A unit ended; its transfer time counts when it completed.
    void AddUnit(RunOutcome outcome, std::optional<double> transferSeconds,
                 std::chrono::system_clock::time_point ended);
    // A unit ended whose record the records file refused: a failed unit whatever its outcome, counted
    // as outcome "record-not-written" (and no record's time).
    void AddUnrecordedUnit();
    // A unit's route check ended so (one stopped by the station's own stop is not counted).
    void AddRouteCheck(RouteResult result);
    void SetRunning(int units) { Running = units; }
    // Records waiting in the spool, and those the server refused for good (in its rejected/).
    void SetSpool(std::size_t waiting, std::size_t refused);
    // The release the station writes: the SHA-256 of its checksum list (FirmwareSums::Sha256); empty for
    // none, which renders no kvuploader_release_info.
    void SetRelease(std::string sumsSha256) { SumsSha256 = std::move(sumsSha256); }
    // The images the station writes from now (a reload), and their source as a record names it.
    void SetImages(std::vector<ImageDigest> images, std::string firmware) {
        Images = std::move(images);
        Firmware = std::move(firmware);
    }

    // Every metric with its HELP and TYPE lines, each sample labelled with the station's name.
    std::string Render(const RecordIdentity& identity) const;

private:
    std::vector<ImageDigest> Images;
    std::string Firmware;
    const std::chrono::system_clock::time_point Started;
    std::array<std::uint64_t, OutcomeCount> Units{};
    std::uint64_t Unrecorded = 0;
    std::array<std::uint64_t, 3> RouteChecks{}; // allowed, refused, unanswered
    int Running = 0;
    std::array<std::uint64_t, TransferBuckets.size()> Transfers{}; // not cumulative: each in its first bucket
    std::uint64_t TransferCount = 0;
    double TransferSum = 0;
    std::size_t SpoolWaiting = 0;
    std::size_t SpoolRefused = 0;
    std::optional<std::chrono::system_clock::time_point> LastRecord;
    std::string SumsSha256;
};

} // namespace kv
