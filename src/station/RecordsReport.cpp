#include "station/RecordsReport.h"

#include "station/FirstPassYield.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

namespace kv {

namespace {

using Json = nlohmann::json;

// The columns of the CSV, in order: the record's own field names; "usb.<field>" for the adapter's.
constexpr const char* Columns[] = {
    "schema",           "record_id", "time",       "station",     "tool_version", "operator",
    "work_order",       "device",    "socket",     "tty",         "usb.vendor",   "usb.product",
    "usb.manufacturer", "usb.model", "usb.serial", "part_number", "image",        "firmware",
    "sha256",           "bytes",     "blocks",     "baud",        "attempt",      "handshake_seconds",
    "transfer_seconds", "seconds",   "outcome",    "detail",
};

std::optional<std::time_t> ParseTime(const Json& value) {
    if (!value.is_string())
        return std::nullopt;
    std::tm utc{};
    const std::string text = value.get<std::string>();
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ", &utc.tm_year, &utc.tm_mon, &utc.tm_mday,
                    &utc.tm_hour, &utc.tm_min, &utc.tm_sec) != 6)
        return std::nullopt;
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    return timegm(&utc);
}

std::string Text(const Json& value) {
    if (value.is_null())
        return {};
    if (value.is_string())
        return value.get<std::string>();
    return value.dump();
}

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string Figure(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

} // namespace

struct RecordsReport::Records {
    std::vector<Json> All;
};

RecordsReport::RecordsReport() : Read(std::make_unique<Records>()) {}

RecordsReport::~RecordsReport() = default;

void RecordsReport::Add(const std::string& file, std::istream& in, std::vector<std::string>& warnings) {
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        Json record = Json::parse(line, nullptr, false);
        std::string why;
        if (record.is_discarded())
            why = "not JSON";
        else if (!record.is_object() || !record.contains("outcome") || !record["outcome"].is_string() ||
                 !record.contains("time") || !ParseTime(record["time"]) ||
                 (record.contains("seconds") && !record["seconds"].is_number()))
            why = "not a record (no outcome, time or seconds)";
        if (!why.empty()) {
            warnings.push_back(file + ":" + std::to_string(number) + ": " + why + ", skipped");
            continue;
        }
        Read->All.push_back(std::move(record));
    }
}

std::string RecordsReport::Summary() const {
    const std::vector<Json>& all = Read->All;
    int completed = 0;
    std::map<std::string, int> failures;
    // Per image: completed units and their seconds.
    std::map<std::string, std::pair<int, double>> images;
    std::time_t first = 0, last = 0;
    // In time order, for the first-pass yield.
    std::vector<const Json*> ordered;
    for (const Json& record : all) {
        ordered.push_back(&record);
        bool ok = record["outcome"] == "completed";
        if (ok) {
            ++completed;
            auto& image = images[Text(record.value("image", Json()))];
            ++image.first;
            image.second += record.value("seconds", 0.0);
        } else {
            ++failures[record["outcome"].get<std::string>()];
        }
        std::time_t end = *ParseTime(record["time"]);
        std::time_t start = end - static_cast<std::time_t>(record.value("seconds", 0.0));
        first = first == 0 ? start : std::min(first, start);
        last = std::max(last, end);
    }
    std::stable_sort(ordered.begin(), ordered.end(), [](const Json* a, const Json* b) {
        return *ParseTime((*a)["time"]) < *ParseTime((*b)["time"]);
    });
    FirstPassYield yield;
    for (const Json* record : ordered) {
        yield.Add(Text(record->value("station", Json())), Text(record->value("socket", Json())),
                  Text(record->value("device", Json())), (*record)["outcome"] == "completed");
    }
    const int firstAttempts = yield.FirstAttempts();
    const int firstPasses = yield.FirstPasses();

    std::string text = "units: " + std::to_string(all.size()) + "\n";
    text += "completed: " + std::to_string(completed) + "\n";
    text += "failed: " + std::to_string(all.size() - completed);
    std::string separator = " (";
    for (const auto& [outcome, count] : failures) {
        text += separator + outcome + " " + std::to_string(count);
        separator = ", ";
    }
    text += failures.empty() ? "\n" : ")\n";
    text += "first-pass yield: " +
            (firstAttempts ? Figure("%.1f %%", 100.0 * firstPasses / firstAttempts) : std::string("-")) +
            " (" + std::to_string(firstPasses) + " of " + std::to_string(firstAttempts) +
            " first attempts)\n";
    const double hours = static_cast<double>(last - first) / 3600;
    text += "units per hour: " + (hours > 0 ? Figure("%.1f", all.size() / hours) : std::string("-"));
    text += " (over " + Figure("%.0f", static_cast<double>(last - first)) + " s)\n";
    text += "mean seconds per image (completed units):\n";
    for (const auto& [image, figures] : images)
        text += "  " + image + "  " + Figure("%.1f s", figures.second / figures.first) + "  (" +
                std::to_string(figures.first) + " completed)\n";
    return text;
}

std::string RecordsReport::Csv() const {
    std::string csv;
    std::string separator;
    for (const char* column : Columns) {
        csv += separator + column;
        separator = ",";
    }
    csv += "\r\n";
    for (const Json& record : Read->All) {
        separator.clear();
        for (std::string column : Columns) {
            Json value;
            if (column.rfind("usb.", 0) == 0) {
                const Json usb = record.value("usb", Json());
                if (usb.is_object())
                    value = usb.value(column.substr(4), Json());
            } else if (column == "schema") {
                value = record.value("schema", 1);
            } else {
                value = record.value(column, Json());
            }
            csv += separator + CsvField(Text(value));
            separator = ",";
        }
        csv += "\r\n";
    }
    return csv;
}

} // namespace kv
