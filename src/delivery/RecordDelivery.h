// Where each record goes besides the records file: the line's command (--on-result) and the line's
// server (--post, through the spool). Neither ever delays a unit nor changes its outcome; their failures
// are reported.
#pragma once

#include "delivery/RecordPoster.h"
#include "delivery/ResultCommand.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kv {

struct DeliverySettings {
    std::string OnResult; // a shell command; empty: none
    PostTarget Post;      // Url empty: records are not posted
    std::string Spool;    // the spool folder when posting (PrepareRecording fills in the default)
};

// What delivery did by the end of a run.
struct DeliveryResult {
    int FailedCommands = 0;  // --on-result commands that failed
    bool Posting = false;    // --post was given; the counts below are about it
    int Delivered = 0;       // records this run delivered
    int Unspooled = 0;       // records the spool could not take (posted directly, or lost)
    int Lost = 0;            // records neither spooled nor posted (printed whole on stderr)
    std::size_t Left = 0;    // records left in the spool
    std::size_t Refused = 0; // records in the spool's rejected/
    std::filesystem::path Folder;

    // How many --on-result commands failed, when any did; with --post, "N records delivered, M left in
    // the spool (<folder>)" and, when any, how many were refused and where, and how many the spool could
    // not take.
    std::vector<std::string> Summary() const;
    // Something the server has not taken (exit 9 when nothing worse happened).
    bool Undelivered() const { return Left > 0 || Refused > 0; }
};

// The records the line's server has not taken yet.
struct SpoolCounts {
    std::size_t Waiting = 0; // in the spool, to be sent
    std::size_t Refused = 0; // in the spool's rejected/
};

class RecordDelivery {
public:
    // `report` hears every failure, on whichever thread met it.
    RecordDelivery(const DeliverySettings& settings, std::function<void(const std::string&)> report);

    // The spool folder records wait in for the server; empty when records are not posted.
    std::filesystem::path SpoolFolder() const;
    // Before the record is appended to the records file: with --post, writes it into the spool's
    // temporary file, synced, which no sender sees yet (Spool::Stage), so that a stop after the append
    // finds it whole. A record that cannot be staged is spooled by Deliver, or posted directly.
    void Stage(const std::string& recordId, const std::string& recordLine);
    // After the append: commits the staged record (only now may the poster send it) and hands the record
    // to the line's command; `label` names the unit in reports. False when the record is posted but the
    // spool could not take it (it is posted directly or printed instead, and reported): the unit's
    // `intent` (when given) then goes with the direct post, which removes it once the server took the record
    // and else leaves it for a recovery to spool the record again. Otherwise the intent stays the caller's.
    [[nodiscard]] bool Deliver(const std::string& label, const std::string& recordId,
                               const std::string& recordLine, HeldIntent* intent = nullptr);
    // Waits for the commands still running and ends posting after one more pass over the spool (what is
    // not delivered stays spooled).
    DeliveryResult Finish();
    // What the spool holds now; zeros when records are not posted. Safe while posting goes on.
    SpoolCounts Pending() const;
    // Readable (poll for POLLIN) once posting changed what Pending says; -1 when records are not posted.
    // The tending thread polls it beside the station's handles and clears it.
    int ChangedHandle() const { return Poster ? Poster->ChangedHandle() : -1; }
    void ClearChanged() {
        if (Poster)
            Poster->ClearChanged();
    }
    // Grows with each such change: what shows Pending shows it again when this moved.
    unsigned Changes() const { return Poster ? Poster->Changes() : 0; }
    // Cuts a POST in flight short (its record stays spooled) and ends posting, and ends the waits for the
    // line's commands (their process groups are stopped); safe from any thread.
    void Stop();

private:
    std::function<void(const std::string&)> Report;
    std::optional<ResultCommand> Command;
    std::optional<Spool> Outbox;
    std::optional<RecordPoster> Poster;
    std::set<std::string> StagedIds; // staged and not delivered yet
};

} // namespace kv
