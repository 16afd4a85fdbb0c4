// The shift report as one self-contained HTML page, to open or mail: the summary table, and charts of the
// units and first-pass yield per hour, the yield per station, the failures ranked and the transfer
// seconds, drawn by the chart library inlined into the page from its data block (ReportData.h). The page
// fetches nothing: its own policy forbids every request.
#pragma once

#include "report/RecordTally.h"

#include <ctime>
#include <optional>
#include <string>

namespace kv {

// The chart library, as Debian's libjs-chart.js installs it (its build that runs inlined in a page).
inline constexpr const char* ChartLibraryPath = "/usr/share/javascript/chart.js/chart.min.js";

struct ChartLibrary {
    std::string Text;
    std::string Problem; // why it cannot be read ("No such file or directory"); empty when it was
};

// Reads the library: a regular file of at most 16 MiB.
ChartLibrary ReadChartLibrary(const std::string& path = ChartLibraryPath);

// The records the report kept, those at or after `since` and before `until`.
struct PageWindow {
    std::optional<std::time_t> Since;
    std::optional<std::time_t> Until;
};

std::string ReportPage(const RecordTally& tally, const std::string& chartLibrary, const PageWindow& window);

} // namespace kv
