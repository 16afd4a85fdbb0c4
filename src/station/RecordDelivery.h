// Where each record goes besides the records file: the line's command (--on-result) and the line's
// server (--post, through the spool). Neither ever delays a unit nor changes its outcome; their failures
// are reported.
#pragma once

#include "station/RecordPoster.h"
#include "station/ResultCommand.h"

#include <functional>
#include <optional>
#include <string>

namespace kv {

struct DeliverySettings {
    std::string OnResult; // a shell command; empty: none
    PostTarget Post;      // Url empty: records are not posted
    std::string Spool;    // empty: the default folder
};

class RecordDelivery {
public:
    // `report` hears every failure, on whichever thread met it.
    RecordDelivery(const DeliverySettings& settings, std::function<void(const std::string&)> report);

    // Hands one ended unit's record on; `label` names the unit in reports.
    void Deliver(const std::string& label, const std::string& recordId, const std::string& recordLine);
    // Waits for the commands still running and stops posting (what is not delivered stays spooled);
    // returns how many --on-result commands failed.
    int Finish();

private:
    std::function<void(const std::string&)> Report;
    std::optional<ResultCommand> Command;
    std::optional<RecordPoster> Poster;
};

} // namespace kv
