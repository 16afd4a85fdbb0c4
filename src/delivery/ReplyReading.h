// How the poster reads one HTTP reply from libcurl: the header lines as they come (an interim 1xx reply
// comes before the final one), the body up to 4096 bytes (kept beside a refused record; the line's answer
// to a route check), and what the transfer's end and the status libcurl read from the status line mean
// for the record (PostReply). Apart from the POST itself, so that a reply's bytes can be read without a
// network.
#pragma once

#include "delivery/RecordPoster.h"

#include <cstddef>
#include <curl/curl.h>
#include <string>

namespace kv {

class ReplyReading {
public:
    // The most of a refusal's body kept beside the record.
    static constexpr std::size_t LongestAnswer = 4096;

    // Sets the handle's header and body callbacks to fill this reading, which must outlive the transfer.
    void Attach(CURL* handle);
    // What the transfer's `result` and the reply read mean; `detail` is libcurl's error buffer, `target`
    // names the CA file in a TLS failure.
    // A time-out is the caller's to word (PostJson).
    PostReply Judge(CURL* handle, CURLcode result, const std::string& detail, const PostTarget& target) const;
    // The reply's body as read, up to LongestAnswer bytes.
    const std::string& BodyRead() const { return Body; }

private:
    static std::size_t TakeHeader(char* data, std::size_t size, std::size_t count, void* reading);
    static std::size_t TakeBody(char* data, std::size_t size, std::size_t count, void* reading);

    bool HeadersEnded = false; // the blank line after the last header came
    std::string Body;          // of the reply, up to LongestAnswer
};

} // namespace kv
