/*
 * Ties a run's record delivery together. The constructor builds the command runner when a command
 * is given; only when a URL is given does it build the spool and the poster over it, so each
 * method checks which of them exist. For each record, Stage and then Deliver are called around the
 * records-file append. Finish drains both sides into a DeliveryResult, whose Summary turns it into
 * report lines.
 */
#include "delivery/RecordDelivery.h"

namespace kv {

std::vector<std::string> DeliveryResult::Summary() const {
    std::vector<std::string> lines;
    if (FailedCommands > 0)
        lines.push_back(std::to_string(FailedCommands) + " --on-result command" +
                        (FailedCommands == 1 ? "" : "s") + " failed");
    if (!Posting)
        return lines;
    lines.push_back(std::to_string(Delivered) + " record" + (Delivered == 1 ? "" : "s") + " delivered, " +
                    std::to_string(Left) + " left in the spool (" + Folder.string() + ")");
    if (Refused > 0)
        lines.push_back(std::to_string(Refused) + " refused by the server, kept in " +
                        (Folder / "rejected").string());
    if (Unspooled > 0)
        lines.push_back(std::to_string(Unspooled) +
                        " could not be spooled: " + std::to_string(Unspooled - Lost) + " posted directly, " +
                        std::to_string(Lost) + " printed on stderr");
    return lines;
}

RecordDelivery::RecordDelivery(const DeliverySettings& settings,
                               std::function<void(const std::string&)> report)
    : Report(std::move(report)) {
    if (!settings.OnResult.empty())
        Command.emplace(settings.OnResult, Report);
    if (!settings.Post.Url.empty()) {
        // The poster takes its Spool by value, so it works on its own copy of Outbox; Outbox must
        // therefore exist before the poster is built.
        Outbox.emplace(settings.Spool);
        Poster.emplace(settings.Post, *Outbox, Report);
    }
}

std::filesystem::path RecordDelivery::SpoolFolder() const {
    return Outbox ? Outbox->Path() : std::filesystem::path();
}

void RecordDelivery::Stage(const std::string& recordId, const std::string& recordLine) {
    if (Outbox && Outbox->Stage(recordId, recordLine))
        StagedIds.insert(recordId);
}

bool RecordDelivery::Deliver(const std::string& label, const std::string& recordId,
                             const std::string& recordLine, HeldIntent* intent) {
    bool spooled = true;
    // A record staged earlier is committed here. erase finds nothing for a record whose Stage
    // failed, and that record, like one whose Commit failed, falls through to Submit, which puts
    // it into the spool afresh.
    if (Poster && StagedIds.erase(recordId) != 0 && Outbox->Commit(recordId))
        Poster->Spooled();
    else if (Poster)
        spooled = Poster->Submit(label, recordId, recordLine, intent);
    // The command runs whether or not the record reached the spool.
    if (Command)
        Command->Run(label, recordLine);
    return spooled;
}

DeliveryResult RecordDelivery::Finish() {
    DeliveryResult result;
    if (Poster) {
        PosterCounts counts = Poster->Finish();
        result.Posting = true;
        result.Delivered = counts.Delivered;
        result.Unspooled = counts.Unspooled;
        result.Lost = counts.Lost;
        // Left and Refused are read after the poster's last pass, so they show what remains for
        // the next run.
        result.Left = Outbox->Waiting().size();
        result.Refused = Outbox->RejectedCount();
        result.Folder = Outbox->Path();
    }
    if (Command) {
        Command->Wait();
        result.FailedCommands = Command->Failures();
    }
    return result;
}

SpoolCounts RecordDelivery::Pending() const {
    if (!Outbox)
        return {};
    return {Outbox->WaitingCount(), Outbox->RejectedCount()};
}

void RecordDelivery::Stop() {
    if (Poster)
        Poster->Stop();
    if (Command)
        Command->Stop();
}

} // namespace kv
