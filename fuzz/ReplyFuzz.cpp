// Feeds arbitrary bytes as the line's server's reply to one POST of a record, read as the poster reads it
// (ReplyReading) from libcurl, which talks HTTP to this process over a Unix socket of its own: no network.
// A reply is judged delivered, kept or refused only as its status line and headers allow: a delivered
// record had a whole 2xx reply, a refused one a whole 4xx reply (not 408 or 429) whose answer keeps at
// most 4096 bytes of its body, and a reply not whole is no answer at all.
#include "FuzzSupport.h"
#include "delivery/ReplyReading.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <curl/curl.h>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using kv::fuzz::Check;

// The server's end: a listening socket in memory where possible, removed at exit.
class Server {
public:
    Server() {
        Path = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/kvreply-fuzz-" +
               std::to_string(getpid()) + ".sock";
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, Path.c_str(), sizeof address.sun_path - 1);
        unlink(Path.c_str());
        Listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        Check(Listening >= 0 && bind(Listening, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              listen(Listening, 4) == 0);
    }
    ~Server() {
        close(Listening);
        unlink(Path.c_str());
    }
    // The connection libcurl opened, once it has; -1 before.
    int Accept() const { return accept4(Listening, nullptr, nullptr, SOCK_CLOEXEC); }

    std::string Path;

private:
    int Listening = -1;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    static const Server server;
    Check(initialised);
    // Written whole into the socket's buffer before the reply is read.
    if (size > 65536)
        return 0;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), &curl_multi_cleanup);
    CURL* handle = curl.get();
    const std::string line = "{\"record_id\":\"00000000-0000-4000-8000-000000000001\"}\n";
    curl_easy_setopt(handle, CURLOPT_URL, "http://localhost/records");
    curl_easy_setopt(handle, CURLOPT_UNIX_SOCKET_PATH, server.Path.c_str());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, line.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(line.size()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 15000L);
    kv::ReplyReading reading;
    reading.Attach(handle);
    char detail[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);
    curl_multi_add_handle(multi.get(), handle);

    // One thread: libcurl connects, the reply is written whole and the server's side shut, libcurl reads.
    int connection = -1;
    for (int running = 1; running > 0;) {
        Check(curl_multi_perform(multi.get(), &running) == CURLM_OK);
        if (connection < 0 && (connection = server.Accept()) >= 0) {
            Check(size == 0 || write(connection, data, size) == static_cast<ssize_t>(size));
            shutdown(connection, SHUT_WR);
        }
        if (running > 0)
            curl_multi_poll(multi.get(), nullptr, 0, 10, nullptr);
    }
    int left = 0;
    const CURLMsg* message = curl_multi_info_read(multi.get(), &left);
    Check(message && message->msg == CURLMSG_DONE);
    const CURLcode result = message->data.result;
    const kv::PostReply reply = reading.Judge(handle, result, detail, {});
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_multi_remove_handle(multi.get(), handle);
    if (connection >= 0)
        close(connection);

    Check(connection >= 0 && !reply.Stopped && !reply.TlsFailed);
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
