/*
 * Hands each finished record to up to two deliveries set up at construction: a poster that spools
 * it for a server when a post URL is set, and a command run per record when on-result is set.
 * Problems go to the report callback. Finish drops the poster, then waits for the commands and
 * returns their failures.
 */
#include "station/RecordDelivery.h"

namespace kv {

RecordDelivery::RecordDelivery(const DeliverySettings& settings,
                               std::function<void(const std::string&)> report)
    : Report(std::move(report)) {
    if (!settings.OnResult.empty())
        Command.emplace(settings.OnResult, Report);
    if (!settings.Post.Url.empty())
        Poster.emplace(
            settings.Post,
            Spool(settings.Spool.empty() ? Spool::DefaultFolder() : std::filesystem::path(settings.Spool)),
            Report);
}

void RecordDelivery::Deliver(const std::string& label, const std::string& recordId,
                             const std::string& recordLine) {
    // A spooling problem is only reported; the command still runs.
    if (Poster) {
        if (std::string problem = Poster->Submit(recordId, recordLine); !problem.empty())
            Report(label + ": record " + recordId + " cannot be spooled for the server: " + problem);
    }
    if (Command)
        Command->Run(label, recordLine);
}

int RecordDelivery::Finish() {
    // The poster goes first, before the wait on the commands.
    Poster.reset();
    // Without a command there is nothing to wait for, so there are no failures.
    if (!Command)
        return 0;
    Command->Wait();
    return Command->Failures();
}

} // namespace kv
