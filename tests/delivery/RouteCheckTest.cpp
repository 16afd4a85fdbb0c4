// The route check's own parts: the request's fields, what a reply's body means, and a line that does not
// answer or a stop while it is asked, on real sockets of this machine.
#include "delivery/RouteCheck.h"

#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kv::test {
namespace {

using namespace std::chrono_literals;

// A socket on 127.0.0.1 that listens (its backlog takes a connection) and never answers, or, closed, a
// port nothing listens on.
class SilentPort {
public:
    explicit SilentPort(bool listening) {
        Socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(bind(Socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(getsockname(Socket, reinterpret_cast<sockaddr*>(&address), &length), 0);
        Port = ntohs(address.sin_port);
        if (listening)
            EXPECT_EQ(listen(Socket, 4), 0);
        else
            close(std::exchange(Socket, -1));
    }
    ~SilentPort() {
        if (Socket >= 0)
            close(Socket);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(Port) + "/route"; }

private:
    int Socket = -1;
    int Port = 0;
};

const RouteQuestion Question{"4139", "ImageQ87B", std::string(64, 'a')};

TEST(RouteCheck, AReplySaysAllowedRefusedOrNothing) {
    const std::string neither = "the reply says neither \"allowed\": true nor false";
    const struct {
        std::string Body;
        RouteResult Result;
        std::string Reason;
    } cases[] = {
        {R"({"allowed": true})", RouteResult::Allowed, ""},
        {R"({"reason": "ignored", "allowed": true, "step": 7})", RouteResult::Allowed, ""},
        {R"({"allowed": false, "reason": "WO-4711 is closed"})", RouteResult::Refused, "WO-4711 is closed"},
        {R"({"allowed": false, "reason": "\u5de5\u5355\u5df2\u5173\u95ed\u001b[2J"})", RouteResult::Refused,
         "\u5de5\u5355\u5df2\u5173\u95ed\x1b[2J"},
        // A line that says no without saying why still says no.
        {R"({"allowed": false})", RouteResult::Refused, ""},
        {R"({"allowed": false, "reason": ["tested", "failed"]})", RouteResult::Refused, ""},
        {R"({"allowed": "true"})", RouteResult::Unanswered, neither},
        {R"({"allowed": 1})", RouteResult::Unanswered, neither},
        {R"({"Allowed": true})", RouteResult::Unanswered, neither},
        {"{}", RouteResult::Unanswered, neither},
        {"[true]", RouteResult::Unanswered, "the reply is not a JSON object"},
        {"true", RouteResult::Unanswered, "the reply is not a JSON object"},
        {"", RouteResult::Unanswered, "the reply is not JSON"},
        {"<html>503 Service Unavailable</html>", RouteResult::Unanswered, "the reply is not JSON"},
        {R"({"allowed": true} {"allowed": false})", RouteResult::Unanswered, "the reply is not JSON"},
        {R"({"allowed": tru)", RouteResult::Unanswered, "the reply is not JSON"},
        {"{\"allowed\": false, \"reason\": \"\xff\"}", RouteResult::Unanswered, "the reply is not JSON"},
        {std::string(3000, '[') + std::string(3000, ']'), RouteResult::Unanswered,
         "the reply is not a JSON object"},
    };
    for (const auto& c : cases) {
        const RouteReply reply = ReadRouteReply(c.Body);
        EXPECT_EQ(reply.Result, c.Result) << c.Body;
        EXPECT_EQ(reply.Reason, c.Reason) << c.Body;
    }
}

TEST(RouteCheck, TheRequestNamesTheUnitAsARecordDoes) {
    const RouteUnit named{"3f6c0b8e-5d2a-4c1e-9b7f-2a8d6e4c1f05", "KV20261213", 2,
                          MakeRecordIdentity("line3-s1", "kvuploader-cli", "Ann Li", "WO-4711")};
    const nlohmann::json body = nlohmann::json::parse(RouteRequestBody(named, Question));
    EXPECT_EQ(body, nlohmann::json::parse(R"({"record_id": "3f6c0b8e-5d2a-4c1e-9b7f-2a8d6e4c1f05",
        "unit_serial": "KV20261213", "part_number": "4139", "image": "ImageQ87B",
        "image_sha256": ")" + std::string(64, 'a') +
                                          R"(", "station": "line3-s1", "operator": "Ann Li",
        "work_order": "WO-4711", "attempt": 2})"));
    // What is not known is null; a part number in bytes that are no text goes as replacement characters.
    const RouteUnit bare{"id", "", 1, MakeRecordIdentity("s1", "t", std::nullopt, std::nullopt)};
    const nlohmann::json sparse =
        nlohmann::json::parse(RouteRequestBody(bare, {"41\xff", "ImageQ87B", std::string(64, 'b')}));
    EXPECT_TRUE(sparse["unit_serial"].is_null());
    EXPECT_TRUE(sparse["operator"].is_null());
    EXPECT_TRUE(sparse["work_order"].is_null());
    EXPECT_EQ(sparse["part_number"], "41\xef\xbf\xbd");
}

// No answer is no answer, whatever the reason: the unit is refused, unless the line lets units go on then.
TEST(RouteCheck, ALineThatDoesNotAnswerRefusesUnlessOfflineIsAllowed) {
    const SilentPort closed(false), silent(true);
    const struct {
        std::string Url;
        std::string Reason;
    } cases[] = {
        {closed.Url(), "Couldn't connect to server"},
        {silent.Url(), "no answer within 1 s"},
    };
    const std::atomic<bool> stop{false};
    for (const auto& c : cases)
        for (bool offlineAllow : {false, true}) {
            RouteCheck check({{c.Url, "", ""}, offlineAllow, 300ms}, {"id", "", 1, {}});
            const RouteAnswer answer = check.Ask(Question, stop);
            EXPECT_EQ(answer.Result, RouteResult::Unanswered) << c.Url;
            EXPECT_EQ(answer.Reason, c.Reason) << c.Url;
            EXPECT_EQ(answer.GoesOn, offlineAllow) << c.Url;
            EXPECT_GE(answer.Seconds, 0) << c.Url;
        }
}

// A stop while the line is asked ends the asking within a second, long before its bound, and the unit
// does not go on, whatever the line would have said.
TEST(RouteCheck, AStopEndsTheAskingAtOnce) {
    const SilentPort silent(true);
    std::atomic<bool> stop{false};
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(200ms);
        stop = true;
    });
    RouteCheck check({{silent.Url(), "", ""}, true, 60s}, {"id", "", 1, {}});
    const RouteAnswer answer = check.Ask(Question, stop);
    stopper.join();
    EXPECT_EQ(answer.Result, RouteResult::Stopped);
    EXPECT_FALSE(answer.GoesOn);
    EXPECT_LT(answer.Seconds, 30);
}

} // namespace
} // namespace kv::test
