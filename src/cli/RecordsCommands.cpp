// kvuploader-cli records push / report: the records a station spooled for the line's server (after the
// recovery of its records file), and what records files say.
#include "cli/CliCommands.h"
#include "cli/CliSupport.h"
#include "delivery/RecordPoster.h"
#include "platform/AtomicFile.h"
#include "platform/SignalWatcher.h"
#include "records/RecordsFile.h"
#include "records/RecordsRecovery.h"
#include "records/Spool.h"
#include "records/UnitIntent.h"
#include "report/RecordsReport.h"
#include "report/ReportHtml.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>

namespace kv::cli {

int RunRecordsPush(const DeliveryOptions& options, const std::string& records) {
    const UserPath folder = Spool::FolderOf(options.Spool);
    if (!folder.Problem.empty()) {
        PrintError("records push: " + folder.Problem + " (give --spool DIR)");
        return ExitUsage;
    }
    // What a stopped station left half done goes into its records file and the spool first. A records file
    // that is not there (moved away by a rotation after the stop) is taken as empty when intents wait
    // beside its path; with none, nothing was left.
    std::error_code unknown;
    if (!records.empty() && (std::filesystem::exists(records, unknown) || unknown ||
                             std::filesystem::exists(IntentFolderOf(records), unknown))) {
        RecordsFile file;
        if (const OsResult opened = file.Open(records); !opened) {
            PrintError("cannot write the records file " + records + ": " + opened.Reason());
            return ExitUsage;
        }
        for (const std::string& line : RecoverUnits(file, folder.Path))
            PrintNote(LinePriority::Warning, line);
    }
    Spool spool(folder.Path);
    // A stop cuts the post in flight short; its record stays in the spool.
    std::atomic<bool> stop{false};
    SignalWatcher signals([&] { stop = true; });
    PushCounts pushed = PushSpool(
        PostTargetOf(options), spool, [](const std::string& line) { PrintError(line); }, &stop);
    std::size_t left = spool.Waiting().size();
    std::size_t refused = spool.RejectedCount();
    // Records a stopped station staged and did not commit are nowhere the server can be sent them from yet.
    const std::size_t staged = spool.StagedCount();
    std::printf("%d delivered, %zu left in %s\n", pushed.Delivered, left, spool.Path().c_str());
    if (staged > 0)
        std::printf("%zu staged by a station that stopped, waiting for the recovery of its records file "
                    "(records push --records FILE, or the station's next start)\n",
                    staged);
    if (refused > 0)
        std::printf("%zu refused by the server, kept in %s\n", refused, spool.RejectedPath().c_str());
    std::fflush(stdout);
    if (signals.Signal() != 0)
        return signals.ExitCode();
    return left == 0 && refused == 0 && staged == 0 ? ExitOk : ExitNotDelivered;
}

int RunReport(const std::vector<std::string>& files, bool csv, const std::string& page,
              ReportOptions options) {
    // The page's chart library before any record is read: without it there is no page to make.
    ChartLibrary library;
    if (!page.empty()) {
        library = ReadChartLibrary();
        if (!library.Problem.empty()) {
            PrintError(std::string("cannot read the chart library ") + ChartLibraryPath + ": " +
                       library.Problem + " (Debian's libjs-chart.js installs it)");
            return ExitUsage;
        }
        options.Page = true;
    }
    // CSV rows go out as they are read; nothing of a record stays but its record_id.
    if (csv) {
        std::cout << RecordsReport::CsvHeader();
        options.CsvRows = &std::cout;
    }
    RecordsReport report(options);
    for (const std::string& file : files) {
        // Rotated files may be compressed by gzip, whatever their names.
        RecordsInput input(file);
        if (!input.Opened()) {
            PrintError("cannot read the records file " + file + ": " + input.Opened().Reason());
            return ExitUsage;
        }
        std::vector<std::string> warnings;
        report.Add(file, input, warnings);
        for (const std::string& warning : warnings)
            PrintError(warning);
        // A damaged or cut-short compressed file: a report without its records would mislead.
        if (!input.Problem().empty()) {
            PrintError("cannot read the records file " + file + ": " + input.Problem());
            return ExitUsage;
        }
    }
    if (!page.empty()) {
        // Whole or not at all, also over a page mailed from before; through a link to the file it names.
        std::error_code absent, error;
        const bool link = std::filesystem::is_symlink(std::filesystem::symlink_status(page, absent));
        const std::filesystem::path target =
            link ? std::filesystem::canonical(page, error) : std::filesystem::path(page);
        const OsResult written = error ? OsResult::Failed("realpath", error.value())
                                       : WriteFileAtomically(target, report.Page(library.Text), 0644);
        if (!written) {
            PrintError("cannot write the page " + page + ": " + written.Reason());
            return ExitUsage;
        }
        return ExitOk;
    }
    if (!csv)
        report.WriteSummary(std::cout);
    return std::cout.flush() ? ExitOk : ExitUsage;
}

} // namespace kv::cli
