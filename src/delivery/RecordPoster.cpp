/*
 * Posts JSON records with libcurl and keeps a spool of records moving to the server. PostJson
 * makes one time-bounded POST that a stop flag can cut short through the progress callback, and
 * PostRecord adds the Idempotency-Key. SendOne takes one spooled record, never sends a malformed
 * one, and then removes, rejects or keeps it according to the reply. PushSpool makes a single pass
 * over the spool, while RecordPoster runs such passes on its own worker thread, with a backoff per
 * record, a hold on the whole server after silence, and direct posts for records the spool could
 * not take. Lock guards Pending, Stopping, Direct and the wakeups, while Retries and ServerHeld
 * are touched only by the worker.
 */
#include "delivery/RecordPoster.h"

#include "delivery/ReplyReading.h"

#include <algorithm>
#include <curl/curl.h>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

namespace kv {

namespace {

// Each record's POST is bounded by this; PostJson rounds a timeout up to whole seconds, so (15000
// + 999) / 1000 reads "no answer within 15 s".
constexpr long AnswerMilliseconds = 15000;
// Defer doubles from here: 1, 2, 4, and so on up to 256 s, after which 512 is capped at 300 s.
constexpr auto FirstBackoff = std::chrono::seconds(1);
constexpr auto LongestBackoff = std::chrono::minutes(5);

// call_once runs curl_global_init once per process, whichever thread posts first.
void InitialiseCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Non-zero ends the transfer: a stop came.
int CheckStop(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A null stop never ends the transfer.
    return stop && static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

// Tells a failed move apart from a file that has already gone. exists returns false when it cannot
// check as well, so that case also counts as Refused.
bool StillSpooled(const Spool& spool, const std::string& id) {
    std::error_code error;
    return std::filesystem::exists(spool.Path() / (id + ".json"), error);
}

// Why a spool file is not one whole record for its name; empty when it is. Such a file is never sent: a
// server would take an empty or torn body as a record, and a record under another's name would be sent
// with the wrong key.
std::string NotARecord(const SpooledRecord& record) {
    if (record.Line.empty())
        return "the file is empty";
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(record.Line);
    } catch (const nlohmann::json::exception& error) {
        // A parse error, or a number out of range (1e999): its text without the library's
        // "[json.exception...] " tag.
        const std::string_view text = error.what();
        // Drops everything up to the first "] "; without one, the whole text is kept.
        const std::size_t tag = text.find("] ");
        return "not one whole JSON value: " +
               std::string(tag == std::string_view::npos ? text : text.substr(tag + 2));
    }
    if (!parsed.is_object())
        return "not a JSON object";
    const auto id = parsed.find("record_id");
    if (id == parsed.end() || !id->is_string())
        return "no record_id";
    // The file's name is sent as the Idempotency-Key, so a body whose record_id differs would pair
    // a key with another record.
    if (id->get<std::string>() != record.Id)
        return "its record_id " + id->dump() + " is not the file's name";
    return {};
}

// How sending one spooled record went.
enum class Sent { Delivered, Refused, Kept, NoAnswer, TlsFailed, Stopped, Skipped };

// Takes the record under its lock and posts it; a delivered record leaves the spool, a refused one
// moves to rejected/. `report` hears of those and of a stop; a record kept is the caller's to report,
// with `problem`.
Sent SendOne(const PostTarget& target, const Spool& spool, const std::string& id,
             const std::atomic<bool>* stop, const std::function<void(const std::string&)>& report,
             std::string& problem) {
    // An empty result covers a record another sender holds as well as one already gone; both are
    // Skipped.
    std::optional<TakenRecord> taken = spool.Take(id);
    if (!taken)
        return Sent::Skipped; // another sender has it, or it is gone
    if (const std::string why = NotARecord(taken->Record); !why.empty()) {
        problem = "not a whole record: " + why;
        if (const OsResult moved = spool.Reject(id, "never sent: " + why + "\n"); !moved) {
            report("spool file " + id + ".json is not a whole record (" + why + "); its move to " +
                   spool.RejectedPath().string() + " failed (" + moved.Text() + ")");
            return StillSpooled(spool, id) ? Sent::Kept : Sent::Refused;
        }
        report("spool file " + id + ".json is not a whole record (" + why + "); never sent, moved to " +
               spool.RejectedPath().string());
        return Sent::Refused;
    }
    PostReply reply = PostRecord(target, id, taken->Record.Line, stop);
    problem = reply.Problem;
    const std::string folder = spool.Path().string();
    if (reply.Delivered) {
        // A failed removal still counts as delivered; if the record is sent again, its key lets
        // the server see it as the same record.
        if (const OsResult removed = spool.Remove(id); !removed)
            report("record " + id + " delivered, but its removal from " + folder + " failed (" +
                   removed.Text() + "); it may be sent again, with its key");
        return Sent::Delivered;
    }
    if (reply.Stopped) {
        report("stopped while posting record " + id + "; it stays in " + folder);
        return Sent::Stopped;
    }
    if (reply.Refused) {
        if (const OsResult moved = spool.Reject(id, reply.Answer); !moved) {
            report("record " + id + " refused by the server (" + reply.Problem + "); its move to " +
                   spool.RejectedPath().string() + " failed (" + moved.Text() + ")");
            return StillSpooled(spool, id) ? Sent::Kept : Sent::Refused;
        }
        report("record " + id + " refused by the server (" + reply.Problem + "); kept in " +
               spool.RejectedPath().string());
        return Sent::Refused;
    }
    // A full reply that was neither 2xx nor a refusal, such as HTTP 500, 408 or 429, is Kept. With
    // no full reply, TLS failure and silence are told apart, because callers stop trying the
    // server on either.
    return reply.Answered ? Sent::Kept : reply.TlsFailed ? Sent::TlsFailed : Sent::NoAnswer;
}

} // namespace

PostReply PostJson(const PostTarget& target, const std::vector<std::string>& headers, const std::string& body,
                   std::chrono::milliseconds bound, ReplyReading& reading, const std::atomic<bool>* stop) {
    InitialiseCurl();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    PostReply reply;
    if (!curl) {
        reply.Problem = "the transfer could not be set up";
        return reply;
    }
    // Content-Type comes first, then the caller's headers, then Authorization; headerList frees
    // the list only after the transfer.
    curl_slist* lines = curl_slist_append(nullptr, "Content-Type: application/json");
    for (const std::string& header : headers)
        lines = curl_slist_append(lines, header.c_str());
    if (!target.Authorization.empty())
        lines = curl_slist_append(lines, ("Authorization: " + target.Authorization).c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(lines, &curl_slist_free_all);
    // libcurl writes into detail during perform, so it must live until Judge has read it.
    char detail[CURL_ERROR_SIZE] = "";
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, target.Url.c_str());
    // Only http and https are allowed and redirects are not followed, so the reply judged is the
    // target's own.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Stops libcurl from using signals for its timeouts, since posts run on threads other than the
    // main one.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList.get());
    // POSTFIELDS does not copy the body; body is a reference that outlives perform.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(bound.count()));
    reading.Attach(handle);
    // Progress must be switched on, or CheckStop is never called.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, CheckStop);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, stop);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);
    if (!target.CaFile.empty())
        curl_easy_setopt(handle, CURLOPT_CAINFO, target.CaFile.c_str());
    // libcurl's words are in `detail` once the transfer has ended.
    const CURLcode result = curl_easy_perform(handle);
    // A timeout is worded here rather than by Judge, in seconds for the bound given.
    if (result == CURLE_OPERATION_TIMEDOUT) {
        reply.Problem = "no answer within " + std::to_string((bound.count() + 999) / 1000) + " s";
        return reply;
    }
    return reading.Judge(handle, result, detail, target);
}

PostReply PostRecord(const PostTarget& target, const std::string& id, const std::string& line,
                     const std::atomic<bool>* stop) {
    ReplyReading reading;
    return PostJson(target, {"Idempotency-Key: " + id}, line, std::chrono::milliseconds(AnswerMilliseconds),
                    reading, stop);
}

PushCounts PushSpool(const PostTarget& target, const Spool& spool,
                     const std::function<void(const std::string&)>& report, const std::atomic<bool>* stop) {
    PushCounts counts;
    std::vector<SpooledRecord> waiting = spool.Waiting();
    // The stop is checked before each record; a post already in flight is ended through CheckStop.
    for (std::size_t i = 0; i < waiting.size() && !(stop && *stop); ++i) {
        std::string problem;
        Sent sent = SendOne(target, spool, waiting[i].Id, stop, report, problem);
        const bool unreached = sent == Sent::NoAnswer || sent == Sent::TlsFailed;
        if (sent == Sent::Kept || unreached)
            report(waiting[i].Id + ": not delivered: " + problem);
        counts.Delivered += sent == Sent::Delivered ? 1 : 0;
        counts.Refused += sent == Sent::Refused ? 1 : 0;
        // A server that does not answer, or that no TLS connection reaches, is not asked again: each
        // record would cost the whole wait, or fail the same way.
        if (unreached) {
            // With 5 waiting and the 2nd unanswered (i = 1), 5 - 1 - 1 = 3 records are reported as
            // not tried.
            if (i + 1 < waiting.size())
                report((sent == Sent::TlsFailed ? problem : "the server did not answer") + "; " +
                       std::to_string(waiting.size() - i - 1) + " more record(s) not tried");
            break;
        }
    }
    return counts;
}

void SteadyWaitClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                                TimePoint until) {
    if (until == TimePoint::max())
        changed.wait(lock);
    else
        changed.wait_until(lock, until);
}

// Worker is the last member, so every member it uses is built before Work starts. Steady comes
// before Time, so the default clock exists when it is bound.
RecordPoster::RecordPoster(PostTarget target, Spool spool, std::function<void(const std::string&)> report,
                           WaitClock* clock)
    : Target(std::move(target)), Outbox(std::move(spool)), Report(std::move(report)),
      Time(clock ? *clock : Steady), Worker([this] { Work(); }) {}

// Finish joins the worker, so the thread never outlives the members it reads.
RecordPoster::~RecordPoster() {
    Finish();
}

bool RecordPoster::Submit(const std::string& label, const std::string& id, const std::string& line,
                          HeldIntent* intent) {
    // Put runs outside the lock, so a slow disk write never blocks the worker or other submitters.
    const OsResult put = Outbox.Put(id, line);
    {
        std::lock_guard lock(Lock);
        if (put) {
            Pending = true;
        } else {
            ++Counts.Unspooled;
            // The intent moves into the queue, so only PostDirectly decides whether it is removed.
            Direct.push_back(
                {label, id, line, Spool::Problem(id, put), intent ? std::move(*intent) : HeldIntent()});
        }
    }
    Changed.notify_all();
    return put.Ok();
}

void RecordPoster::Spooled() {
    {
        std::lock_guard lock(Lock);
        Pending = true;
    }
    Changed.notify_all();
}

// Stopping without Cut lets the worker make one last pass that ignores backoffs; Stop also sets
// Cut, which ends posts at once.
PosterCounts RecordPoster::Finish() {
    {
        std::lock_guard lock(Lock);
        Stopping = true;
    }
    Changed.notify_all();
    // After the first join the thread is no longer joinable, so Finish followed by the destructor
    // joins once.
    if (Worker.joinable())
        Worker.join();
    // Records handed over after a stop ended the worker.
    std::deque<Unspooled> direct;
    {
        std::lock_guard lock(Lock);
        // Picks up records submitted after the worker took Direct for its last pass.
        direct.swap(Direct);
    }
    for (Unspooled& record : direct)
        PostDirectly(record);
    return Counts;
}

void RecordPoster::Stop() {
    // Cut is atomic because CheckStop and SendSpooled read it without the lock.
    Cut = true;
    {
        std::lock_guard lock(Lock);
        Stopping = true;
    }
    Changed.notify_all();
}

void RecordPoster::Work() {
    bool failing = false;
    std::unique_lock lock(Lock);
    for (;;) {
        // Sleeps until a stop, a submitted or committed record, a direct post or the earliest
        // backoff. With no retries NextDue is max, so only a wake ends the wait. Pending starts
        // true, so the first pass sends what an earlier run left.
        while (!Stopping && !Pending && Direct.empty() && Time.Now() < NextDue())
            Time.WaitUntil(lock, Changed, NextDue());
        // Stopping is read once per loop; a stop that comes during a pass is seen on the next
        // loop, though Cut ends the pass sooner.
        const bool finishing = Stopping;
        std::deque<Unspooled> direct;
        direct.swap(Direct);
        Pending = false;
        // Posting runs unlocked, so Submit and Spooled never wait on the network.
        lock.unlock();
        for (Unspooled& record : direct)
            PostDirectly(record);
        bool delivered = SendSpooled(finishing);
        lock.lock();
        // The finishing pass is the last; returning releases the lock through unique_lock.
        if (finishing)
            return;
        if (!delivered)
            failing = true;
        else if (failing && Retries.empty()) {
            failing = false;
            Report("records delivered again");
        }
    }
}

void RecordPoster::PostDirectly(Unspooled& record) {
    const std::string said =
        record.Label + ": spool folder " + Outbox.Path().string() + ": " + record.Problem;
    PostReply reply;
    reply.Problem = "stopped";
    // After a stop nothing is posted, so the record is counted lost with the problem "stopped",
    // and its intent stays on disk for a recovery.
    if (!Cut)
        reply = PostRecord(Target, record.Id, record.Line, &Cut);
    if (reply.Delivered) {
        ++Counts.Delivered;
        Report(said + ": record posted directly");
        // Only now is the intent not needed: a stop before this left it for a recovery.
        if (record.Intent.IsHeld())
            if (const OsResult removed = record.Intent.Remove(); !removed)
                Report("cannot remove the intent " + record.Intent.Path().string() + ": " + removed.Text() +
                       "; a recovery finds the record in the records file");
        return;
    }
    // Its only copy besides the records file: printed whole, to be added by hand.
    ++Counts.Lost;
    std::string line = record.Line;
    // The trailing newline is dropped so the printed record ends the report line.
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    Report(said + ": record not posted either (" + reply.Problem + "); it follows\n" + line);
}

bool RecordPoster::SendSpooled(bool finishing) {
    bool delivered = true;
    bool silent = false; // the server gave no answer in this pass
    const std::vector<SpooledRecord> waiting = Outbox.Waiting();
    // Records another sender took are no longer waited for.
    std::erase_if(Retries, [&](const auto& retry) {
        return std::none_of(waiting.begin(), waiting.end(),
                            [&](const SpooledRecord& record) { return record.Id == retry.first; });
    });
    for (const SpooledRecord& record : waiting) {
        if (Cut)
            return false;
        const auto now = Time.Now();
        auto retry = Retries.find(record.Id);
        // At the end every record is tried once more, unless the server gave no answer in this pass.
        const bool held =
            finishing ? silent : now < ServerHeld || (retry != Retries.end() && now < retry->second.Due);
        if (held) {
            // A record held only by ServerHeld gets an entry due then with zero backoff, so
            // NextDue wakes for it and its first Defer starts at 1 s.
            if (retry == Retries.end())
                Retries[record.Id] = {ServerHeld, std::chrono::seconds(0)};
            delivered = false;
            continue;
        }
        std::string problem;
        Sent sent = SendOne(Target, Outbox, record.Id, &Cut, Report, problem);
        if (sent == Sent::Kept || sent == Sent::NoAnswer || sent == Sent::TlsFailed)
            Report("record " + record.Id + " not delivered (" + problem + "); it stays in " +
                   Outbox.Path().string());
        switch (sent) {
        case Sent::Delivered:
            ++Counts.Delivered;
            Retries.erase(record.Id);
            TellSpoolChanged();
            break;
        case Sent::Refused:
            Retries.erase(record.Id);
            TellSpoolChanged();
            break;
        case Sent::Skipped:
            // Another sender holds it; look again after a backoff in case it fails there.
            if (StillSpooled(Outbox, record.Id)) {
                Defer(record.Id);
            } else {
                Retries.erase(record.Id);
                TellSpoolChanged();
            }
            break;
        case Sent::Stopped:
            return false;
        case Sent::Kept:
            Defer(record.Id);
            delivered = false;
            break;
        case Sent::NoAnswer:
        case Sent::TlsFailed:
            // Not asked again until this record's backoff has passed.
            ServerHeld = Defer(record.Id);
            silent = true;
            delivered = false;
            break;
        }
    }
    return delivered;
}

WaitClock::TimePoint RecordPoster::Defer(const std::string& id) {
    Retry& retry = Retries[id];
    // A zero backoff means no earlier failure; then the backoff runs 1, 2, 4 s, and so on, until
    // 256 * 2 = 512 is capped at 300 s.
    retry.Backoff = retry.Backoff.count() == 0
                        ? FirstBackoff
                        : std::min<std::chrono::seconds>(retry.Backoff * 2, LongestBackoff);
    retry.Due = Time.Now() + retry.Backoff;
    return retry.Due;
}

void RecordPoster::TellSpoolChanged() {
    // The count is raised before the signal, so a thread woken by it reads the new count.
    ++SpoolChanges;
    SpoolChanged.Raise();
}

WaitClock::TimePoint RecordPoster::NextDue() const {
    auto next = WaitClock::TimePoint::max();
    for (const auto& [id, retry] : Retries)
        next = std::min(next, std::max(retry.Due, ServerHeld));
    return next;
}

} // namespace kv
