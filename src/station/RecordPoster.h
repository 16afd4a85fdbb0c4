// Delivery of records to the line's server: each record is sent as an HTTP POST of its JSON line, with an
// Idempotency-Key of its record id, so a record sent twice (after a lost reply) is recognised. A record
// is spooled before it is sent and leaves the spool only when the server took it, so a network that is
// down, a server that fails or a station killed mid-post loses no record.
#pragma once

#include "station/Spool.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kv {

struct PostTarget {
    std::string Url;
    std::string CaFile; // a private CA's certificates; empty: the system's store
    // The Authorization header's value, never printed or written anywhere; empty: no such header.
    std::string Authorization;
};

struct PostReply {
    bool Delivered = false;
    bool Answered = false; // the server replied (with any status)
    std::string Problem;   // why not delivered: "HTTP 500", "no answer within 15 s", the transfer's error
};

// One POST of `application/json` with "Idempotency-Key: <id>" and, when KVUPLOADER_POST_AUTHORIZATION is
// set, an Authorization header of its value (never shown in any message). A 2xx reply within 15 s is
// delivered; anything else is not.
PostReply PostRecord(const PostTarget& target, const std::string& id, const std::string& line);

// Sends every record the spool holds, oldest first; true when the spool is empty at the end. `report`
// hears one line per record that was not delivered.
bool PushSpool(const PostTarget& target, const Spool& spool,
               const std::function<void(const std::string&)>& report);

// A station's delivery: Submit spools a record at once and a worker thread of its own posts it, so no
// unit waits for the network. Records left in the spool (by this station while the server was away, or
// by an earlier run) are retried with a backoff from 1 s, doubling to 5 min.
class RecordPoster {
public:
    // `report` hears, on the worker thread, when a record could not be delivered and when the spool is
    // delivered again.
    RecordPoster(PostTarget target, Spool spool, std::function<void(const std::string&)> report);
    // Delivers what it can without waiting out a backoff: what is left stays spooled for the next start
    // or `records push`.
    ~RecordPoster();
    RecordPoster(const RecordPoster&) = delete;
    RecordPoster& operator=(const RecordPoster&) = delete;

    // Spools the record and wakes the worker; empty when spooled, else why not (the record is then
    // only in the records file).
    std::string Submit(const std::string& id, const std::string& line);

private:
    void Work();

    const PostTarget Target;
    const Spool Outbox;
    const std::function<void(const std::string&)> Report;
    std::mutex Lock;
    std::condition_variable Changed;
    bool Pending = true; // the spool may hold records to send (an earlier run's at the start)
    bool Stopping = false;
    std::thread Worker;
};

} // namespace kv
