#include "report/ReportData.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

namespace kv {

namespace {

using Json = nlohmann::ordered_json;

// The histogram's bins over the middle of the transfer seconds, each as wide as the others: about this
// many, one more at most.
constexpr int MostBins = 12;

struct TransferBin {
    std::string Label;
    int Units = 0;
};

// 1, 2 or 5 times a power of ten, the least of them at or above `least`.
double RoundWidth(double least) {
    const double power = std::pow(10.0, std::floor(std::log10(least)));
    for (double step : {1.0, 2.0, 5.0})
        if (step * power >= least * (1 - 1e-9))
            return step * power;
    return 10 * power;
}

std::string Seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The transfer seconds in bins of one round width from the lowest to the highest of their middle 98 %; the
// first and the last bin also take the few beyond, and their labels say so.
std::vector<TransferBin> TransferBins(const LargeVector<float>& transfers) {
    if (transfers.empty())
        return {};
    std::vector<float> sorted(transfers.begin(), transfers.end());
    auto share = [&](double part) {
        const auto at = sorted.begin() + std::lround(part * static_cast<double>(sorted.size() - 1));
        std::nth_element(sorted.begin(), at, sorted.end());
        return static_cast<double>(*at);
    };
    const double low = share(0.01), high = share(0.99);
    const double width = RoundWidth(std::max(high - low, 1.0) / MostBins);
    const double start = std::floor(low / width) * width;
    const int count = std::min(static_cast<int>(std::floor((high - start) / width)) + 1, MostBins + 1);
    std::vector<TransferBin> bins(static_cast<std::size_t>(count));
    bool below = false, above = false;
    for (float seconds : transfers) {
        const double at = std::floor((seconds - start) / width);
        below = below || at < 0;
        above = above || at >= count;
        ++bins[static_cast<std::size_t>(std::clamp(at, 0.0, count - 1.0))].Units;
    }
    for (int k = 0; k < count; ++k)
        bins[k].Label = Seconds(start + k * width) + "–" + Seconds(start + (k + 1) * width) + " s";
    if (below)
        bins.front().Label = "under " + Seconds(start + width) + " s";
    if (above)
        bins.back().Label = Seconds(start + (count - 1) * width) + " s and over";
    return bins;
}

// A group's counts under its name.
Json Counts(const char* key, std::string_view name, const RecordTally::GroupCounts& counts) {
    return {{key, name},
            {"units", counts.Units},
            {"completed", counts.Completed},
            {"first_attempts", counts.Attempts},
            {"first_passes", counts.Passes}};
}

// The summary's figures, as the text report's lines give them.
Json Summary(const RecordTally& tally, const RecordTally::Yield& yield) {
    std::vector<std::pair<std::string, int>> failures(tally.Failures().begin(), tally.Failures().end());
    std::stable_sort(failures.begin(), failures.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    Json ranked = Json::array();
    for (const auto& [outcome, units] : failures)
        ranked.push_back({{"outcome", outcome}, {"units", units}});
    Json images = Json::array();
    for (const auto& [image, figures] : tally.Images())
        images.push_back({{"image", image},
                          {"completed", figures.first},
                          {"mean_seconds", figures.second / figures.first}});
    const double span = static_cast<double>(tally.Last() - tally.First());
    const std::size_t units = tally.Units();
    auto when = [&](std::time_t at) { return units > 0 ? Json(UtcText(at, "%Y-%m-%dT%H:%M:%SZ")) : Json(); };
    return {{"first", when(tally.First())},
            {"last", when(tally.Last())},
            {"units", units},
            {"completed", tally.Completed()},
            {"failed", units - tally.Completed()},
            {"failures", ranked},
            {"first_pass", {{"passes", yield.Passes}, {"attempts", yield.Attempts}}},
            {"units_per_hour", span > 0 ? Json(static_cast<double>(units) / (span / 3600)) : Json()},
            {"span_seconds", span},
            {"images", images}};
}

} // namespace

std::string UtcText(std::int64_t time, const char* format) {
    const auto seconds = static_cast<std::time_t>(time);
    std::tm utc{};
    char text[64] = "";
    if (gmtime_r(&seconds, &utc))
        std::strftime(text, sizeof text, format, &utc);
    return text;
}

std::string PageData(const RecordTally& tally, const RecordTally::Yield& yield) {
    Json data = Summary(tally, yield);
    Json hours = Json::array();
    for (const RecordTally::HourCounts& hour : yield.Hours)
        hours.push_back(Counts("hour", UtcText(hour.Start, "%Y-%m-%d %H:00"), hour.Counts));
    Json stations = Json::array();
    for (std::uint32_t group : yield.Order)
        stations.push_back(Counts("station", tally.GroupName(group), yield.Groups[group]));
    Json bins = Json::array();
    for (const TransferBin& bin : TransferBins(tally.Transfers()))
        bins.push_back({{"label", bin.Label}, {"units", bin.Units}});
    data["hours"] = hours;
    data["stations"] = stations;
    data["transfer_seconds"] = {{"units", tally.Transfers().size()}, {"bins", bins}};
    std::string text = data.dump(-1, ' ', false, Json::error_handler_t::replace);
    // "<", ">" and "&" stand only inside the JSON's strings, where their escapes mean the same: so no
    // "</script>" or "<!--" from a record ends the data block early.
    std::string safe;
    safe.reserve(text.size());
    for (char c : text) {
        if (c == '<')
            safe += "\\u003c";
        else if (c == '>')
            safe += "\\u003e";
        else if (c == '&')
            safe += "\\u0026";
        else
            safe += c;
    }
    return safe;
}

} // namespace kv
