#include "delivery/ReplyReading.h"

#include <algorithm>
#include <string_view>

namespace kv {

namespace {

// What a failed TLS connection means, from libcurl's own result and in its own words (`detail`, its
// error buffer); empty when the failure was not one of TLS.
std::string TlsProblem(CURLcode result, const std::string& detail, const PostTarget& target) {
    const std::string words = detail.empty() ? std::string() : " (" + detail + ")";
    const std::string store =
        target.CaFile.empty() ? "the system's CA certificates" : "the CA file " + target.CaFile;
    switch (result) {
    case CURLE_PEER_FAILED_VERIFICATION:
        // libcurl tells a certificate for another host from an untrusted one in its words only.
        if (detail.find("host name") != std::string::npos)
            return "the server's certificate is not for its host name" + words;
        return "the server's certificate is not trusted by " + store + words;
    case CURLE_SSL_CACERT_BADFILE:
        return store + " cannot be used" + words;
    case CURLE_SSL_CONNECT_ERROR:
        return "the TLS handshake failed" + words;
    default:
        return {};
    }
}

} // namespace

std::size_t ReplyReading::TakeHeader(char* data, std::size_t size, std::size_t count, void* reading) {
    const std::string_view line(data, size * count);
    auto* reply = static_cast<ReplyReading*>(reading);
    // A status line starts a reply (an interim 1xx one comes before the final one).
    if (line.rfind("HTTP/", 0) == 0)
        reply->HeadersEnded = false;
    else if (line == "\r\n" || line == "\n")
        reply->HeadersEnded = true;
    return size * count;
}

std::size_t ReplyReading::TakeBody(char* data, std::size_t size, std::size_t count, void* reading) {
    auto* reply = static_cast<ReplyReading*>(reading);
    reply->Body.append(data,
                       std::min(size * count, LongestAnswer - std::min(LongestAnswer, reply->Body.size())));
    return size * count;
}

void ReplyReading::Attach(CURL* handle) {
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, TakeHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, TakeBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
}

PostReply ReplyReading::Judge(CURL* handle, CURLcode result, const std::string& detail,
                              const PostTarget& target) const {
    PostReply reply;
    if (result == CURLE_ABORTED_BY_CALLBACK) {
        reply.Stopped = true;
        reply.Problem = "stopped";
        return reply;
    }
    if (result != CURLE_OK) {
        reply.Problem = TlsProblem(result, detail, target);
        reply.TlsFailed = !reply.Problem.empty();
        if (!reply.TlsFailed)
            reply.Problem = curl_easy_strerror(result);
        return reply;
    }
    // A reply cut off before its headers ended, or before its whole body, is no answer.
    curl_off_t expected = -1, received = 0;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
    curl_easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &received);
    if (!HeadersEnded || (expected >= 0 && received != expected)) {
        reply.Problem = "an incomplete answer";
        return reply;
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    reply.Answered = true;
    reply.Delivered = status >= 200 && status <= 299;
    if (reply.Delivered)
        return reply;
    reply.Problem = "HTTP " + std::to_string(status);
    reply.Refused = status >= 400 && status <= 499 && status != 408 && status != 429;
    reply.Answer = reply.Problem + "\n" + Body;
    return reply;
}

} // namespace kv
