// Delivery of records to the line's server: each record is sent as an HTTP POST of its JSON line, with an
// Idempotency-Key of its record id, so a record sent twice (after a lost reply) is recognised. A record
// is spooled before it is sent and leaves the spool only when the server took it or refused it for good
// (then it moves to the spool's rejected/), so a network that is down, a server that fails or a station
// killed mid-post loses no record. A record that cannot be spooled is posted directly, once.
#pragma once

#include "platform/WakeSignal.h"
#include "records/Spool.h"
#include "records/UnitIntent.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kv {

struct PostTarget {
    std::string Url;
    std::string CaFile; // a private CA's certificates; empty: the system's store
    // The Authorization header's value, never printed or written anywhere; empty: no such header.
    std::string Authorization;
};

struct PostReply {
    bool Delivered = false;
    bool Answered = false;  // the server replied in full (with any status)
    bool Refused = false;   // a 4xx other than 408 and 429: sending it again will not help
    bool Stopped = false;   // cut short by a stop
    bool TlsFailed = false; // no TLS connection: the handshake failed or the server's certificate was refused
    // Why not delivered: "HTTP 500", "no answer within 15 s", a TLS failure ("the server's certificate is
    // not trusted by the CA file ca.pem (...)", libcurl's words in brackets), the transfer's error.
    std::string Problem;
    std::string Answer; // a refusal's status line and body, kept beside the record
};

// One POST of `application/json` with "Idempotency-Key: <id>" and the target's Authorization (never
// shown in any message). A whole 2xx reply within 15 s is delivered; anything else is not, and redirects
// are not followed. When `stop` becomes true the transfer ends within a second.
PostReply PostRecord(const PostTarget& target, const std::string& id, const std::string& line,
                     const std::atomic<bool>* stop = nullptr);

class ReplyReading;

// The POST under PostRecord, for every question to the line's systems: `body` as application/json with
// the target's Authorization and the `headers` lines ("Name: value") besides, its reply read into
// `reading`, no answer after `bound` ("no answer within N s"), and ended within a second once `stop` is
// true. Judged as PostRecord judges a reply.
PostReply PostJson(const PostTarget& target, const std::vector<std::string>& headers, const std::string& body,
                   std::chrono::milliseconds bound, ReplyReading& reading, const std::atomic<bool>* stop);

struct PushCounts {
    int Delivered = 0;
    int Refused = 0; // moved to rejected/: refused by the server, or never sent as not a whole record
};

// Sends every record the spool holds, oldest first, skipping those another sender holds; gives up on a
// server that does not answer or that no TLS connection reaches. A spool file that is not one whole JSON
// record with its file's record_id (empty, cut short, not JSON) is never sent: it moves to rejected/ with the
// reason beside it. `report` hears one line per record that was not delivered. When `stop` becomes true the
// post in flight ends within a second and no further record is tried.
PushCounts PushSpool(const PostTarget& target, const Spool& spool,
                     const std::function<void(const std::string&)>& report,
                     const std::atomic<bool>* stop = nullptr);

// The time the poster's backoff is measured against and waited on; tests jump it.
class WaitClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~WaitClock() = default;
    virtual TimePoint Now() const = 0;
    // Waits on `changed` (its lock held) until `until` or until woken; TimePoint::max() waits for a wake.
    virtual void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                           TimePoint until) = 0;
};

class SteadyWaitClock final : public WaitClock {
public:
    TimePoint Now() const override { return std::chrono::steady_clock::now(); }
    void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                   TimePoint until) override;
};

// What a poster did by its end.
struct PosterCounts {
    int Delivered = 0; // by this poster, spooled or directly
    int Unspooled = 0; // could not be spooled: posted directly, or lost
    int Lost = 0;      // neither spooled nor posted: printed whole through the report
};

// A station's delivery: Submit spools a record at once and a worker thread of its own posts it, so no
// unit waits for the network. Records are sent oldest first, each on its own backoff from 1 s doubling
// to 5 min, so a record that keeps failing never delays newer ones; a server that does not answer is left
// alone until the backoff of the record it did not answer has passed.
class RecordPoster {
public:
    // `report` hears, on the worker thread, each record that could not be delivered and when the spool
    // is delivered again. `clock` is the steady clock when null.
    RecordPoster(PostTarget target, Spool spool, std::function<void(const std::string&)> report,
                 WaitClock* clock = nullptr);
    ~RecordPoster();
    RecordPoster(const RecordPoster&) = delete;
    RecordPoster& operator=(const RecordPoster&) = delete;

    // Spools the record and wakes the worker; true when it is in the spool. A record that cannot be
    // spooled is posted directly once by the worker; `label` names its unit in what is reported then. Its
    // unit's intent (when given) goes with it (the caller's is let go): removed once the server took the
    // record, else left on the disk, unlocked, for a recovery to spool the record from the records file.
    bool Submit(const std::string& label, const std::string& id, const std::string& line,
                HeldIntent* intent = nullptr);
    // Wakes the worker for a record the caller put into the spool itself (Spool::Stage, then
    // Spool::Commit once its records file took it).
    void Spooled();
    // Delivers what it can without waiting out a backoff, then ends the worker: what is left stays
    // spooled for the next start or `records push`.
    PosterCounts Finish();
    // Ends any POST within a second and the worker with it; safe from any thread.
    void Stop();
    // Readable (poll for POLLIN) once the worker changed the spool's counts: a record delivered, refused
    // or found taken by another sender. The thread that polls it clears it.
    int ChangedHandle() const { return SpoolChanged.Handle(); }
    void ClearChanged() { SpoolChanged.Clear(); }
    // How many such changes there were so far: a view shows the counts again when this moved.
    unsigned Changes() const { return SpoolChanges.load(); }

private:
    struct Unspooled {
        std::string Label;
        std::string Id;
        std::string Line;
        std::string Problem; // why it could not be spooled
        HeldIntent Intent;   // its unit's, until the server took the record; none without one
    };
    struct Retry {
        WaitClock::TimePoint Due;
        std::chrono::seconds Backoff;
    };

    void Work();
    void PostDirectly(Unspooled& record);
    // One pass over the spool; `finishing` ignores the backoffs. False when a record was kept.
    bool SendSpooled(bool finishing);
    // Puts a record that was not delivered on its backoff; returns when it is due again.
    WaitClock::TimePoint Defer(const std::string& id);
    WaitClock::TimePoint NextDue() const;
    // Tells the tending thread that the spool's counts changed.
    void TellSpoolChanged();

    const PostTarget Target;
    const Spool Outbox;
    const std::function<void(const std::string&)> Report;
    SteadyWaitClock Steady;
    WaitClock& Time;
    std::atomic<bool> Cut{false}; // a stop: posts end at once
    std::mutex Lock;
    std::condition_variable Changed;
    bool Pending = true; // the spool may hold records to send (an earlier run's at the start)
    bool Stopping = false;
    std::deque<Unspooled> Direct;
    std::map<std::string, Retry> Retries; // the records kept after a failed send
    WaitClock::TimePoint ServerHeld{};    // no record is sent before this (a server gave no answer)
    PosterCounts Counts;
    WakeSignal SpoolChanged;
    std::atomic<unsigned> SpoolChanges{0};
    std::thread Worker;
};

} // namespace kv
