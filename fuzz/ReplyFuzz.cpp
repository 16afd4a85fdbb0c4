// Feeds arbitrary bytes as the line's server's reply to one POST of a record, read as the poster reads it
// (ReplyReading) from libcurl, which reads them from one end of a socket pair where a connection would be:
// no network. A reply is judged delivered, kept or refused only as its status line and headers allow: a
// delivered record had a whole 2xx reply, a refused one a whole 4xx reply (not 408 or 429) whose answer
// keeps at most 4096 bytes of its body, and a reply not whole is no answer at all.
#include "delivery/ReplyReading.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <curl/curl.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A broken promise: its line for the finding's report, then the end.
void Check(bool condition, int line = __builtin_LINE()) {
    if (condition)
        return;
    std::fprintf(stderr, "promise broken at line %d\n", line);
    std::abort();
}

// libcurl's connection: a copy of the socket pair's end handed over as if connected (libcurl closes it).
curl_socket_t OpenSocket(void* end, curlsocktype, curl_sockaddr*) {
    return fcntl(*static_cast<int*>(end), F_DUPFD_CLOEXEC, 0);
}
int AlreadyConnected(void*, curl_socket_t, curlsocktype) {
    return CURL_SOCKOPT_ALREADY_CONNECTED;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    Check(initialised);
    // Written whole into the socket's buffer before the reply is read.
    if (size > 65536)
        return 0;
    int ends[2];
    Check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
    // The whole reply, then the server's end of the connection.
    const int buffer = static_cast<int>(size) + 4096;
    setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    Check(size == 0 || write(ends[1], data, size) == static_cast<ssize_t>(size));
    shutdown(ends[1], SHUT_WR);

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    CURL* handle = curl.get();
    const std::string line = "{\"record_id\":\"00000000-0000-4000-8000-000000000001\"}\n";
    curl_easy_setopt(handle, CURLOPT_URL, "http://127.0.0.1/records");
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, &ends[0]);
    curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, AlreadyConnected);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, line.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(line.size()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 15000L);
    kv::ReplyReading reading;
    reading.Attach(handle);
    char detail[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);
    const CURLcode result = curl_easy_perform(handle);
    const kv::PostReply reply = reading.Judge(handle, result, detail, {});
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl.reset(); // closes its copy of the connection's end
    close(ends[0]);
    close(ends[1]);

    Check(!reply.Stopped && !reply.TlsFailed);
    Check(reply.Delivered == (reply.Answered && status >= 200 && status <= 299));
    Check(!reply.Refused ||
          (reply.Answered && status >= 400 && status <= 499 && status != 408 && status != 429));
    Check(reply.Delivered || !reply.Problem.empty());
    Check(reply.Answered || (!reply.Delivered && !reply.Refused && reply.Answer.empty()));
    // A refusal's answer: its status and at most 4096 bytes of its body.
    const std::string head = "HTTP " + std::to_string(status) + "\n";
    Check(reply.Answer.empty() || (reply.Answer.rfind(head, 0) == 0 &&
                                   reply.Answer.size() <= head.size() + kv::ReplyReading::LongestAnswer));
    // Nothing is delivered before the reply's headers ended.
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Check(!reply.Delivered || bytes.find("\n\r\n") != std::string_view::npos ||
          bytes.find("\n\n") != std::string_view::npos);
    return 0;
}
