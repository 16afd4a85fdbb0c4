/*
 * Posts records over HTTP with libcurl, one blocking transfer per record, and runs a worker thread
 * that drains the spool. Submit writes to the spool and sets Pending; the worker, woken through
 * the condition variable, posts every waiting record and removes each one the server took. After a
 * failed pass it waits out a doubling backoff before the next pass. PushSpool makes the same drain
 * once, on the caller's thread. Pending and Stopping are shared under Lock, while the spool is
 * read and changed outside it.
 */
#include "station/RecordPoster.h"

#include <algorithm>
#include <cstdlib>
#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace kv {

namespace {

constexpr long AnswerMilliseconds = 15000;
constexpr auto FirstBackoff = std::chrono::seconds(1);
constexpr auto LongestBackoff = std::chrono::minutes(5);

// curl_global_init must run once per process before any handle is made; call_once also keeps
// concurrent first posts from racing.
void InitialiseCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Returning the full size tells libcurl the body was taken; the reply's body is dropped.
std::size_t DiscardBody(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

} // namespace

PostReply PostRecord(const PostTarget& target, const std::string& id, const std::string& line) {
    InitialiseCurl();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        return {false, false, "the transfer could not be set up"};
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/json");
    // The record id is the key, so a repeated post of one record carries the same key each time.
    headers = curl_slist_append(headers, ("Idempotency-Key: " + id).c_str());
    if (!target.Authorization.empty())
        headers = curl_slist_append(headers, ("Authorization: " + target.Authorization).c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, &curl_slist_free_all);
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, target.Url.c_str());
    // Only http and https URLs can be used; any other scheme makes the transfer fail.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its timeouts, which a thread other than the main one
    // needs.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList.get());
    // The body is not copied by libcurl here; `line` outlives the transfer because it lives until
    // this function returns.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, line.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(line.size()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, AnswerMilliseconds);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, DiscardBody);
    if (!target.CaFile.empty())
        curl_easy_setopt(handle, CURLOPT_CAINFO, target.CaFile.c_str());
    CURLcode result = curl_easy_perform(handle);
    // No reply in time counts as not answered, so the worker stops asking and backs off.
    if (result == CURLE_OPERATION_TIMEDOUT)
        return {false, false, "no answer within 15 s"};
    if (result != CURLE_OK)
        return {false, false, curl_easy_strerror(result)};
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // Any status outside 200 to 299 is an answer but not a delivery. The worker then goes on with
    // the next record.
    if (status < 200 || status > 299)
        return {false, true, "HTTP " + std::to_string(status)};
    return {true, true, {}};
}

// Each record is tried once in the spool's order. The final check lists the spool again, so
// records left by failed removals count as left.
bool PushSpool(const PostTarget& target, const Spool& spool,
               const std::function<void(const std::string&)>& report) {
    for (const SpooledRecord& record : spool.Waiting()) {
        PostReply reply = PostRecord(target, record.Id, record.Line);
        if (!reply.Delivered)
            report(record.Id + ": not delivered: " + reply.Problem);
        else if (!spool.Remove(record.Id))
            report(record.Id + ": delivered, but it could not be removed from " + spool.Path().string());
    }
    return spool.Waiting().empty();
}

// Worker is the last member declared, so every other member is built before the thread starts
// running Work.
RecordPoster::RecordPoster(PostTarget target, Spool spool, std::function<void(const std::string&)> report)
    : Target(std::move(target)), Outbox(std::move(spool)), Report(std::move(report)),
      Worker([this] { Work(); }) {}

// Stopping is set under the lock so the worker cannot miss it between its check and its wait. The
// join waits for any post in flight to end.
RecordPoster::~RecordPoster() {
    {
        std::lock_guard lock(Lock);
        Stopping = true;
    }
    Changed.notify_all();
    Worker.join();
}

std::string RecordPoster::Submit(const std::string& id, const std::string& line) {
    // Pending is raised only when the record really reached the spool; a failed Put only returns
    // its reason.
    std::string problem = Outbox.Put(id, line);
    if (problem.empty()) {
        std::lock_guard lock(Lock);
        Pending = true;
    }
    Changed.notify_all();
    return problem;
}

void RecordPoster::Work() {
    auto backoff = FirstBackoff;
    bool failing = false;
    std::unique_lock lock(Lock);
    for (;;) {
        Changed.wait(lock, [this] { return Pending || Stopping; });
        // Stopping ends the work unless the last attempt went through: no wait on a server that is away.
        if (Stopping && (failing || !Pending))
            return;
        // Cleared before unlocking, so a Submit during the pass raises it again and brings one
        // more pass.
        Pending = false;
        lock.unlock();
        bool delivered = true;
        for (const SpooledRecord& record : Outbox.Waiting()) {
            PostReply reply = PostRecord(Target, record.Id, record.Line);
            if (reply.Delivered) {
                // A failed removal leaves the record spooled, and it is posted again on a later
                // pass under the same key.
                Outbox.Remove(record.Id);
                continue;
            }
            Report("record " + record.Id + " not delivered (" + reply.Problem + "); it stays in " +
                   Outbox.Path().string());
            delivered = false;
            // A server that answers may refuse one record and take the next; one that does not
            // answer is not asked again until the backoff has passed.
            if (!reply.Answered)
                break;
        }
        lock.lock();
        // A fully delivered pass resets the backoff and loops back to wait for the next record or
        // a stop.
        if (delivered) {
            if (failing)
                Report("records delivered again");
            failing = false;
            backoff = FirstBackoff;
            continue;
        }
        failing = true;
        // Retry after the backoff; a new record does not cut it short, a stop does.
        if (Changed.wait_for(lock, backoff, [this] { return Stopping; }))
            return;
        // The wait doubles each failed pass and is capped at 5 min: 1, 2, 4, …, 256 s, then 300 s
        // from then on.
        backoff = std::min<std::chrono::seconds>(backoff * 2, LongestBackoff);
        // Set by hand, so the retry pass runs even when no new record came.
        Pending = true;
    }
}

} // namespace kv
