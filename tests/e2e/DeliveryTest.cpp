// Records delivered to the line's server without loss: spooled while it is away or failing, sent once
// each with its key when it answers, pushed by hand.
#include "EndToEnd.h"
#include "NotifySocket.h"
#include "RecordSink.h"
#include "TestCertificates.h"
#include "delivery/RecordDelivery.h"
#include "delivery/RecordPoster.h"
#include "records/RecordId.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <mutex>
#include <set>
#include <sys/syscall.h>
#include <thread>

namespace kv::test {
namespace {

// The tests search every report and every program output for "secret", a part of this value, so
// any echo of the authorization shows up as a failure, while the server's logged headers must
// carry it whole.
constexpr const char* Secret = "Bearer line-7-secret";

// Each test gets a sink that logs the requests it takes to requests.jsonl and a spool folder named
// spool, both inside the test's own folder. Reports from posters and pushes are gathered in
// Reports under Lock, because a poster reports while the test polls Reported() through Eventually.
class Delivery : public EndToEnd {
protected:
    // The programs a test starts take the authorization from their environment; the posters run in this
    // process are given it.
    Delivery() : Sink(Folder / "requests.jsonl"), Outbox(Folder / "spool") {
        Environment.push_back(std::string("KVUPLOADER_POST_AUTHORIZATION=") + Secret);
    }

    // The callback locks before appending, since it is called while the test reads the same vector
    // from its own thread.
    std::function<void(const std::string&)> Reporter() {
        return [this](const std::string& line) {
            std::lock_guard lock(Lock);
            Reports.push_back(line);
        };
    }
    // Returns a copy taken under the lock, so a caller can loop over it or take front() and back()
    // while more reports arrive.
    std::vector<std::string> Reported() {
        std::lock_guard lock(Lock);
        return Reports;
    }

    // A record's line: its id and the fields given (",\"outcome\":\"stalled\"").
    static std::string LineOf(const std::string& id, const std::string& fields = "") {
        // LineOf("abc", ",\"outcome\":\"stalled\"") gives {"record_id":"abc","outcome":"stalled"}
        // and a newline; the id goes in as it is.
        return "{\"record_id\":\"" + id + "\"" + fields + "}\n";
    }
    // Spools a record with a fresh id; returns the id.
    std::string SpoolRecord(const Spool& spool) {
        std::string id = NewRecordId().value();
        // An empty Text() means the record was spooled; an EXPECT rather than an ASSERT, so the id
        // is still returned and the test goes on to show what else went wrong.
        EXPECT_EQ(spool.Put(id, LineOf(id)).Text(), "");
        return id;
    }
    // records push on the test's spool.
    std::unique_ptr<ChildProcess> StartPush() {
        // Starts the push and returns at once; the caller waits on the ChildProcess, which lets
        // two pushes run side by side.
        return std::make_unique<ChildProcess>(CLI_PATH,
                                              std::vector<std::string>{"records", "push", "--post",
                                                                       Sink.Url(), "--spool",
                                                                       Outbox.Path().string()},
                                              Options());
    }
    // records push on the test's spool under strace with these options; null when strace is not
    // installed. With -D strace is a grandchild and the push this test's own child.
    std::unique_ptr<ChildProcess> StartPushTraced(const std::vector<std::string>& strace) {
        // A null result makes the calling tests skip instead of fail on machines without strace.
        if (access("/usr/bin/strace", X_OK) != 0)
            return nullptr;
        ChildOptions options = Options();
        // LeakSanitizer cannot work under ptrace and would fail the run at its end.
        const char* asan = std::getenv("ASAN_OPTIONS");
        // Any ASAN_OPTIONS already set are kept and detect_leaks=0 is added after a colon; with
        // none set the value is ":detect_leaks=0".
        options.Environment.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0");
        // -f follows the push into any process it forks and -qq keeps strace's own attach and exit
        // messages out of the child's stderr, which some tests compare whole.
        std::vector<std::string> arguments{"-D", "-f", "-qq"};
        arguments.insert(arguments.end(), strace.begin(), strace.end());
        // Everything after "--" is the push's own command line, the same as StartPush builds, so a
        // traced push differs only in being traced.
        arguments.insert(arguments.end(), {"--", CLI_PATH, "records", "push", "--post", Sink.Url(), "--spool",
                                           Outbox.Path().string()});
        return std::make_unique<ChildProcess>("/usr/bin/strace", arguments, options);
    }
    // The fields are the URL, the CA file (empty here, as for plain HTTP) and the authorization
    // header.
    PostTarget Target() const { return {Sink.Url(), "", Secret}; }

    // The line's CA and certificates in the test's folder (TestCertificates.h).
    bool MakeCertificates() const { return test::MakeCertificates(Folder, Options()); }

    // Not started by the fixture: each test starts it, often with options, or leaves it down to
    // make posts fail.
    RecordSink Sink;
    Spool Outbox;
    // Guards Reports; tests call Reports.clear() directly only at points where no poster or push
    // is reporting.
    std::mutex Lock;
    std::vector<std::string> Reports;
};

// The poster's clock in a test: time moves only when the poster waits, jumping to the wait's end, or not
// at all when frozen; so no backoff costs real time.
class JumpingClock final : public WaitClock {
public:
    // Frozen makes every backoff last forever; unfrozen makes each backoff end at once with the
    // clock showing its full length.
    explicit JumpingClock(bool frozen) : Frozen(frozen) {}
    // Starts at the clock's epoch and moves only inside WaitUntil.
    TimePoint Now() const override { return Current.load(); }
    void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                   TimePoint until) override {
        // An unbounded or frozen wait blocks for real, but only 20 ms at a time, so a submission
        // or a Stop that notifies the condition still wakes the poster and it checks its work
        // again.
        if (Frozen || until == TimePoint::max())
            changed.wait_for(lock, std::chrono::milliseconds(20));
        else if (until > Current.load())
            Current = until;
    }

private:
    const bool Frozen;
    // Atomic because the reporter reads Now() while WaitUntil may move it.
    std::atomic<TimePoint> Current{TimePoint{}};
};

// The poster is built while the sink is not started, so every first post fails and all three
// records must be kept in the spool until the server comes up.
TEST_F(Delivery, RecordsSpooledWhileTheServerIsDownAreDeliveredOnceEachWithTheirKey) {
    std::map<std::string, std::string> sent; // id, line
    {
        RecordPoster poster({Sink.Url(), "", Secret}, Outbox, Reporter());
        for (int unit = 0; unit < 3; ++unit) {
            std::string id = NewRecordId().value();
            sent[id] = "{\"record_id\":\"" + id + "\",\"outcome\":\"completed\"}\n";
            poster.Submit("unit", id, sent[id]);
            // Submit must have written the spool file before it returns, before any post is tried.
            EXPECT_TRUE(fs::exists(Outbox.Path() / (id + ".json")));
        }
        // The first report is the first failed post; only after it do the three waiting records
        // prove that a failure keeps them.
        ASSERT_TRUE(Eventually([&] { return !Reported().empty(); }));
        EXPECT_NE(Reported().front().find("not delivered"), std::string::npos) << Reported().front();
        EXPECT_EQ(Outbox.Waiting().size(), 3u);
        // The server comes up: the next retry delivers them all.
        ASSERT_TRUE(Sink.Start());
        // The braces end the poster before the requests are read, so no late post can add to them.
        ASSERT_TRUE(Eventually([&] { return Outbox.Waiting().empty(); }));
    }
    std::vector<Json> requests = Sink.Requests();
    ASSERT_EQ(requests.size(), 3u);
    std::set<std::string> keys;
    for (const Json& request : requests) {
        const Json& headers = request["headers"];
        // The key of each request picks the line that was sent under it; a key that is no record
        // id finds an empty line through operator[], and the body check fails.
        std::string key = headers["Idempotency-Key"];
        keys.insert(key);
        EXPECT_EQ(request["body"], sent[key]);
        EXPECT_EQ(headers["Content-Type"], "application/json");
        EXPECT_EQ(headers["Authorization"], Secret);
        EXPECT_EQ(request["path"], "/records");
    }
    // Three requests with three distinct keys: each record was sent exactly once.
    EXPECT_EQ(keys.size(), 3u);
    for (const std::string& line : Reported())
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    // After the failures, the poster's last report says the line to the server works again.
    EXPECT_EQ(Reported().back(), "records delivered again");
}

TEST_F(Delivery, AFailingServerKeepsTheRecordsSpooledForRecordsPush) {
    // Started with status 500, so the server answers every post and refuses it, unlike a server
    // that is down.
    ASSERT_TRUE(Sink.Start({"--status", "500"}));
    const std::string id = NewRecordId().value();
    {
        RecordPoster poster({Sink.Url(), "", Secret}, Outbox, Reporter());
        poster.Submit("unit", id, LineOf(id, ",\"outcome\":\"stalled\""));
        // The poster ends at the closing brace while the record is still spooled; it stays for
        // records push.
        ASSERT_TRUE(Eventually([&] { return !Reported().empty(); }));
    }
    EXPECT_NE(Reported().front().find("(HTTP 500)"), std::string::npos) << Reported().front();
    ASSERT_EQ(Outbox.Waiting().size(), 1u);

    const std::vector<std::string> push{"records",  "push",    "--post",
                                        Sink.Url(), "--spool", Outbox.Path().string()};
    Finished refused = ChildProcess(CLI_PATH, push, Options()).Wait(std::chrono::seconds(60));
    // Exit code 9 when records are left undelivered; stdout gives the counts and stderr the record
    // and its HTTP status.
    EXPECT_EQ(refused.ExitCode, 9) << refused.Err;
    EXPECT_NE(refused.Err.find(id + ": not delivered: HTTP 500"), std::string::npos) << refused.Err;
    EXPECT_EQ(refused.Out, "0 delivered, 1 left in " + Outbox.Path().string() + "\n");

    // Restarted without --status, the sink takes the record, and the same push command now empties
    // the spool with the record's id as its key.
    Sink.Stop();
    ASSERT_TRUE(Sink.Start());
    Finished pushed = ChildProcess(CLI_PATH, push, Options()).Wait(std::chrono::seconds(60));
    EXPECT_EQ(pushed.ExitCode, 0) << pushed.Err;
    EXPECT_EQ(pushed.Out, "1 delivered, 0 left in " + Outbox.Path().string() + "\n");
    EXPECT_EQ(Sink.Requests().back()["headers"]["Idempotency-Key"], id);
    EXPECT_EQ(pushed.Err.find("secret"), std::string::npos);
}

TEST_F(Delivery, HttpsTrustsAPrivateCaOnlyWhenGivenAndNoAnswerIsNoDelivery) {
    // A private CA and a certificate for 127.0.0.1 signed by it.
    ASSERT_TRUE(MakeCertificates());
    // The sink serves HTTPS with the certificate signed by the test's private CA.
    ASSERT_TRUE(
        Sink.Start({"--cert", (Folder / "server.pem").string(), "--key", (Folder / "server.key").string()}));
    const std::string line = "{\"outcome\":\"completed\"}\n";
    // Without a CA file the private CA is not trusted, so the TLS handshake fails before any HTTP
    // answer: Answered is false as well as Delivered.
    PostReply untrusted = PostRecord({Sink.Url("https"), "", Secret}, NewRecordId().value(), line);
    EXPECT_FALSE(untrusted.Delivered);
    EXPECT_FALSE(untrusted.Answered);
    PostReply trusted =
        PostRecord({Sink.Url("https"), (Folder / "ca.pem").string(), Secret}, NewRecordId().value(), line);
    EXPECT_TRUE(trusted.Delivered) << trusted.Problem;
    // Only the trusted post reached the server; the untrusted one never sent its request.
    ASSERT_EQ(Sink.Requests().size(), 1u);
    EXPECT_EQ(Sink.Requests()[0]["headers"]["Authorization"], Secret);

    // A server that takes the request and never answers: not delivered after 15 s.
    Sink.Stop();
    // With --hang the sink takes the request and never answers; the post gives up after its 15 s
    // bound, so this part of the test takes that long.
    ASSERT_TRUE(Sink.Start({"--hang"}));
    PostReply silent = PostRecord({Sink.Url(), "", Secret}, NewRecordId().value(), line);
    EXPECT_FALSE(silent.Delivered);
    EXPECT_EQ(silent.Problem, "no answer within 15 s");
}

TEST_F(Delivery, ATlsFailureIsNamedFromLibcurlsResultAndNoMoreRecordsAreTried) {
    // The line's CA; a self-signed certificate for 127.0.0.1 that it does not accept; one it signed for
    // another host.
    ASSERT_TRUE(MakeCertificates());
    // "self" is a self-signed certificate the CA did not sign, "other" one the CA signed for
    // another host, an empty name plain HTTP asked over https, and gone.pem a CA file that does
    // not exist.
    const std::string ca = (Folder / "ca.pem").string();
    struct Case {
        std::string Certificate; // the server's (with its key); empty: plain HTTP
        std::string CaFile;
        std::string Problem; // how the problem starts; libcurl's words follow in brackets
    };
    const std::vector<Case> cases{
        {"self", ca,
         "the server's certificate is not trusted by the CA file " + ca + " (SSL certificate problem: "},
        {"other", ca, "the server's certificate is not for its host name ("},
        {"", ca, "the TLS handshake failed ("},
        {"self", (Folder / "gone.pem").string(),
         "the CA file " + (Folder / "gone.pem").string() + " cannot be used ("},
    };
    // Each case restarts the sink with its certificate and uses a spool folder of its own, spool-0
    // to spool-3, so no records carry over between cases.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        Sink.Stop();
        std::vector<std::string> arguments;
        if (!c.Certificate.empty())
            arguments = {"--cert", (Folder / (c.Certificate + ".pem")).string(), "--key",
                         (Folder / (c.Certificate + ".key")).string()};
        ASSERT_TRUE(Sink.Start(arguments)) << c.Problem;
        Spool spool(Folder / ("spool-" + std::to_string(i)));
        // Three records; the test expects the first spooled one to be the one tried and named in
        // the first report.
        const std::string first = SpoolRecord(spool);
        SpoolRecord(spool);
        SpoolRecord(spool);
        Reports.clear();
        // PushSpool runs in this process and reports through Reporter(), synchronously, so its
        // reports are complete when it returns.
        PushCounts counts = PushSpool({Sink.Url("https"), c.CaFile, Secret}, spool, Reporter());
        EXPECT_EQ(counts.Delivered, 0) << c.Problem;
        EXPECT_EQ(spool.Waiting().size(), 3u) << c.Problem;
        const std::vector<std::string> reports = Reported();
        ASSERT_EQ(reports.size(), 2u) << c.Problem;
        const std::string lead = first + ": not delivered: " + c.Problem;
        // rfind(lead, 0) == 0 tests that the report starts with the lead; the closing bracket at
        // the end holds libcurl's own words.
        EXPECT_EQ(reports[0].rfind(lead, 0), 0u) << reports[0];
        EXPECT_EQ(reports[0].back(), ')') << reports[0];
        // Cuts off the "<id>: not delivered: " part, leaving the whole problem with libcurl's
        // words; the second report must repeat it with the count of records not tried, so a TLS
        // failure stops the push after one record.
        const std::string problem = reports[0].substr(lead.size() - c.Problem.size());
        EXPECT_EQ(reports[1], problem + "; 2 more record(s) not tried");
    }
    // No request ever went out.
    EXPECT_TRUE(Sink.Requests().empty());
}

// Redirects are not followed and count as not delivered; 400, 409 and 422 are final and move the
// record to rejected; 408, 429 and 5xx are retried later; a 200 counts only when its body is
// complete.
TEST_F(Delivery, OnlyAWholeAnswerOf2xxDeliversAndOnlyAFinalRefusalLeavesTheSpool) {
    struct Case {
        std::vector<std::string> Sink;
        const char* EndsIn; // "spool", "rejected" or "delivered"
    };
    const std::vector<Case> cases{
        {{"--status", "303"}, "spool"},
        {{"--status", "307"}, "spool"},
        {{"--status", "400"}, "rejected"},
        {{"--status", "409"}, "rejected"},
        {{"--status", "422"}, "rejected"},
        {{"--status", "408"}, "spool"},
        {{"--status", "429"}, "spool"},
        {{"--status", "500"}, "spool"},
        {{"--status", "503"}, "spool"},
        {{"--raw", "HTTP/1.1 200 OK\r\n"}, "spool"},
        {{"--raw", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}, "spool"},
        {{"--raw", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"}, "delivered"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // The case's name in failure messages, such as "--status 422".
        const std::string said = c.Sink[0] + " " + c.Sink[1];
        Sink.Stop();
        std::vector<std::string> arguments = c.Sink;
        // Each answer carries this body, which a rejected record keeps beside it.
        arguments.insert(arguments.end(), {"--body", "work order closed"});
        ASSERT_TRUE(Sink.Start(arguments)) << said;
        Spool spool(Folder / ("spool-" + std::to_string(i)));
        const std::string id = SpoolRecord(spool);
        PushCounts counts = PushSpool(Target(), spool, Reporter());
        // Where the record file is decides the end: still in the spool, moved to rejected, or
        // gone, which means delivered.
        const bool spooled = fs::exists(spool.Path() / (id + ".json"));
        const bool rejected = fs::exists(spool.RejectedPath() / (id + ".json"));
        EXPECT_EQ(spooled ? "spool" : rejected ? "rejected" : "delivered", std::string(c.EndsIn)) << said;
        EXPECT_EQ(counts.Delivered, std::string(c.EndsIn) == "delivered" ? 1 : 0) << said;
        if (rejected) {
            EXPECT_EQ(counts.Refused, 1) << said;
            std::ifstream reply(spool.RejectedPath() / (id + ".reply"));
            std::string text((std::istreambuf_iterator<char>(reply)), std::istreambuf_iterator<char>());
            // The .reply file holds the status line and the server's body, as "HTTP 422\nwork
            // order closed".
            EXPECT_EQ(text, "HTTP " + c.Sink[1] + "\nwork order closed");
        }
    }
    // A refused record is not sent again by a later push; the records behind it are.
    Sink.Stop();
    ASSERT_TRUE(Sink.Start());
    // spool-2 is the folder of the 400 case, whose record was rejected; a new record is added to
    // it.
    Spool refused(Folder / "spool-2");
    const std::string next = SpoolRecord(refused);
    const std::size_t before = Sink.Requests().size();
    // One more request, keyed with the new record: the rejected one is skipped, and it stays
    // counted in rejected.
    EXPECT_EQ(PushSpool(Target(), refused, Reporter()).Delivered, 1);
    ASSERT_EQ(Sink.Requests().size(), before + 1);
    EXPECT_EQ(Sink.Requests().back()["headers"]["Idempotency-Key"], next);
    EXPECT_EQ(refused.RejectedCount(), 1u);
}

// The whole text of a file.
std::string FileText(const fs::path& file) {
    // Read as bytes; a file that cannot be opened gives an empty string.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(Delivery, ASpoolFileThatIsNotOneWholeRecordIsNeverSentAndMovesToRejectedWithTheReason) {
    ASSERT_TRUE(Sink.Start());
    // A real record id other than the file's own, for the case whose record_id does not match its
    // file name.
    const std::string other = NewRecordId().value();
    struct Case {
        std::string Text; // "ID" stands for the file's own record id
        std::string Reason;
    };
    const std::vector<Case> cases{
        {"", "the file is empty"},
        {"{\"record_id\":\"ID\",\"outcome\":\"compl", "not one whole JSON value: parse error"},
        {"{\"record_id\":\"ID\"}\n{\"record_id\":\"ID\"}\n", "not one whole JSON value: parse error"},
        {"record_id=ID\n", "not one whole JSON value: parse error"},
        // Found by SpoolFuzz: a number out of range ended records push (an exception not caught).
        {"{\"record_id\":\"ID\",\"seconds\":1e999}\n",
         "not one whole JSON value: number overflow parsing '1e999'"},
        // Read up to the longest record line and a byte: a longer file is cut there, no whole record.
        {"{\"record_id\":\"ID\",\"detail\":\"" + std::string(1 << 20, 'x') + "\"}\n",
         "not one whole JSON value: parse error"},
        {"[\"ID\"]\n", "not a JSON object"},
        {"{\"outcome\":\"completed\"}\n", "no record_id"},
        {"{\"record_id\":7}\n", "no record_id"},
        {LineOf(other), "its record_id \"" + other + "\" is not the file's name"},
    };
    std::vector<std::pair<std::string, std::string>> files; // id, text
    for (const Case& c : cases) {
        const std::string id = NewRecordId().value();
        std::string text = c.Text;
        // Replaces each "ID" in turn with the file's id, so a case's text gets the id wherever it
        // names it.
        for (std::size_t at; (at = text.find("ID")) != std::string::npos;)
            text.replace(at, 2, id);
        // The files are written straight into the folder, not through Put, so the folder is made
        // here first.
        fs::create_directories(Outbox.Path());
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before the push reads it.
        std::ofstream(Outbox.Path() / (id + ".json"), std::ios::binary) << text;
        files.emplace_back(id, text);
    }
    // One whole record among the broken files shows that they neither stop the push nor take its
    // place.
    const std::string whole = SpoolRecord(Outbox);
    PushCounts counts = PushSpool(Target(), Outbox, Reporter());
    EXPECT_EQ(counts.Delivered, 1);
    // Every one of the broken files is counted as refused.
    EXPECT_EQ(counts.Refused, static_cast<int>(cases.size()));
    ASSERT_EQ(Sink.Requests().size(), 1u);
    EXPECT_EQ(Sink.Requests()[0]["headers"]["Idempotency-Key"], whole);
    const std::vector<std::string> reports = Reported();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& [id, text] = files[i];
        const std::string said = cases[i].Reason;
        EXPECT_FALSE(fs::exists(Outbox.Path() / (id + ".json"))) << said;
        // The rejected copy keeps the file's text byte for byte.
        EXPECT_EQ(FileText(Outbox.RejectedPath() / (id + ".json")), text) << said;
        const std::string reply = FileText(Outbox.RejectedPath() / (id + ".reply"));
        // The reply starts with "never sent: " and the reason, which may be followed by more
        // detail, and ends with a newline.
        EXPECT_EQ(reply.rfind("never sent: " + cases[i].Reason, 0), 0u) << reply;
        EXPECT_EQ(reply.back(), '\n') << reply;
        EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [&](const std::string& line) {
            return line.rfind("spool file " + id + ".json is not a whole record (" + cases[i].Reason, 0) == 0;
        })) << said;
    }

    // The station's poster holds to the same: an empty file waiting at its start is never sent.
    const std::string empty = NewRecordId().value();
    // The temporary stream creates the file empty and closes it at once.
    std::ofstream(Outbox.Path() / (empty + ".json"));
    {
        // The poster finds the file already waiting when it starts; the test ends it once the
        // reply is there.
        RecordPoster poster(Target(), Outbox, Reporter());
        ASSERT_TRUE(Eventually([&] { return fs::exists(Outbox.RejectedPath() / (empty + ".reply")); }));
    }
    EXPECT_EQ(FileText(Outbox.RejectedPath() / (empty + ".reply")), "never sent: the file is empty\n");
    // Still the one request of the push above: the empty file was never posted.
    EXPECT_EQ(Sink.Requests().size(), 1u);
    EXPECT_TRUE(Outbox.Waiting().empty());
}

TEST_F(Delivery, EachRecordIsRetriedAfterABackoffFromOneSecondDoublingToFiveMinutes) {
    ASSERT_TRUE(Sink.Start({"--status", "500"}));
    JumpingClock clock(false);
    std::mutex lock;
    // Each element is the clock's time at one report, and each failed attempt reports once.
    std::vector<WaitClock::TimePoint> attempts; // one report per failed attempt
    {
        // The fourth argument makes the poster wait on the jumping clock, so the eleven backoffs,
        // over thirty minutes in all, pass at once.
        RecordPoster poster(
            Target(), Outbox,
            [&](const std::string&) {
                std::lock_guard hold(lock);
                attempts.push_back(clock.Now());
            },
            &clock);
        const std::string id = NewRecordId().value();
        poster.Submit("unit", id, LineOf(id));
        ASSERT_TRUE(Eventually([&] {
            std::lock_guard hold(lock);
            return attempts.size() >= 12;
        }));
        // Stopped before the scope ends; attempts is read only after the poster is gone.
        poster.Stop();
    }
    std::vector<long> gaps;
    // Twelve attempts give eleven gaps; the clock lands exactly on each wait's end, so the casts
    // to whole seconds lose nothing.
    for (std::size_t i = 1; i < 12; ++i)
        gaps.push_back(
            std::chrono::duration_cast<std::chrono::seconds>(attempts[i] - attempts[i - 1]).count());
    // Doubling from 1 s, the tenth wait would be 512 s and is held at 300 s, as is the eleventh.
    EXPECT_EQ(gaps, (std::vector<long>{1, 2, 4, 8, 16, 32, 64, 128, 256, 300, 300}));
}

TEST_F(Delivery, ARecordThatKeepsFailingDelaysNoNewerRecord) {
    ASSERT_TRUE(Sink.Start({"--status", "500"}));
    // Frozen, the head record's first failure is its only attempt while the test runs.
    JumpingClock clock(true); // the failing record's backoff never passes
    const std::string head = NewRecordId().value(), next = NewRecordId().value();
    RecordPoster poster(Target(), Outbox, Reporter(), &clock);
    poster.Submit("unit 1", head, LineOf(head));
    // The first report is the head's failed post; only then does the server come up.
    ASSERT_TRUE(Eventually([&] { return !Reported().empty(); }));
    Sink.Stop();
    ASSERT_TRUE(Sink.Start());
    poster.Submit("unit 2", next, LineOf(next));
    // One record left means one was delivered; the next line shows it was the newer one.
    ASSERT_TRUE(Eventually([&] { return Outbox.Waiting().size() == 1; }));
    EXPECT_EQ(Outbox.Waiting()[0].Id, head);
    std::vector<Json> requests = Sink.Requests();
    // Two requests in all: the head once, failing, and the newer record once.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["headers"]["Idempotency-Key"], head);
    EXPECT_EQ(requests[1]["headers"]["Idempotency-Key"], next);
}

TEST_F(Delivery, ARecordThatCannotBeSpooledIsPostedDirectlyOrPrintedWhole) {
    std::ofstream(Folder / "file") << "x";
    // Creating the spool folder fails, since its parent is a regular file.
    const fs::path spool = Folder / "file" / "spool"; // its parent is a file
    struct Case {
        const char* Status;
        const char* Said;
        int Delivered;
        int Lost;
    };
    // With a server that takes the record it is posted directly; with status 500 it is printed
    // whole after the report.
    for (const Case& c : {Case{"200", "record posted directly", 1, 0},
                          Case{"500", "record not posted either (HTTP 500); it follows\n{\"n\":1}", 0, 1}}) {
        Sink.Stop();
        ASSERT_TRUE(Sink.Start({"--status", c.Status}));
        Reports.clear();
        RecordDelivery delivery({"", Target(), spool.string()}, Reporter());
        const std::string id = NewRecordId().value();
        // Deliver returns whether the record was spooled; here it cannot be.
        EXPECT_FALSE(delivery.Deliver("/dev/ttyUSB3", id, "{\"n\":1}\n")) << "said to be spooled";
        DeliveryResult result = delivery.Finish();
        EXPECT_EQ(result.Delivered, c.Delivered) << c.Status;
        EXPECT_EQ(result.Unspooled, 1) << c.Status;
        EXPECT_EQ(result.Lost, c.Lost) << c.Status;
        // The summary's last line counts the unspooled record, split into posted directly and
        // printed.
        EXPECT_EQ(result.Summary().back(), "1 could not be spooled: " + std::to_string(c.Delivered) +
                                               " posted directly, " + std::to_string(c.Lost) +
                                               " printed on stderr");
        // One report for the device, naming the spool folder, the system's error and what became
        // of the record.
        EXPECT_EQ(Reported(),
                  std::vector<std::string>{"/dev/ttyUSB3: spool folder " + spool.string() +
                                           ": cannot create the spool folder: Not a directory: " + c.Said});
        ASSERT_FALSE(Sink.Requests().empty());
        // In both cases the direct post carried the record's id as its key.
        EXPECT_EQ(Sink.Requests().back()["headers"]["Idempotency-Key"], id);
    }
}

TEST_F(Delivery, AStopCutsAPostShortAndTheRecordStaysSpooled) {
    ASSERT_TRUE(Sink.Start({"--hang"}));
    RecordDelivery delivery({"", Target(), Outbox.Path().string()}, Reporter());
    const std::string id = NewRecordId().value();
    // True here: the record was spooled before the post began.
    EXPECT_TRUE(delivery.Deliver("unit", id, LineOf(id)));
    // Waiting until the sink has the request makes the stop land in the middle of a post.
    ASSERT_TRUE(Eventually([&] { return !Sink.Requests().empty(); }));
    std::thread([&] { delivery.Stop(); }).join(); // from another thread, as a signal watcher does
    DeliveryResult result = delivery.Finish();
    EXPECT_EQ(Reported(), std::vector<std::string>{"stopped while posting record " + id + "; it stays in " +
                                                   Outbox.Path().string()});
    // The cut post leaves the record in the spool, counted as left, not delivered.
    EXPECT_EQ(result.Left, 1u);
    EXPECT_EQ(result.Delivered, 0);
}

TEST_F(Delivery, AServerThatDoesNotAnswerIsAskedOnceAPush) {
    // --hang: each request is taken and never answered.
    ASSERT_TRUE(Sink.Start({"--hang"}));
    for (int i = 0; i < 3; ++i)
        SpoolRecord(Outbox);
    Finished pushed = StartPush()->Wait(std::chrono::seconds(60));
    EXPECT_EQ(pushed.ExitCode, 9) << pushed.Err;
    // One request for three records: after a post without an answer the push tries no more, so a
    // dead server costs one bound, not three.
    EXPECT_EQ(Sink.Requests().size(), 1u);
    EXPECT_NE(pushed.Err.find("no answer within 15 s"), std::string::npos) << pushed.Err;
    EXPECT_NE(pushed.Err.find("the server did not answer; 2 more record(s) not tried"), std::string::npos)
        << pushed.Err;
    EXPECT_EQ(pushed.Out, "0 delivered, 3 left in " + Outbox.Path().string() + "\n");
}

// A number of /proc/PID/status ("TracerPid"); -1 when the process or the field is gone.
long StatusField(pid_t pid, const std::string& field) {
    // A line reads like "TracerPid:\t1234"; stol skips the tab after the colon and gives 1234.
    for (const std::string& line : ReadLines("/proc/" + std::to_string(pid) + "/status"))
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

// True when the process's main thread is stopped on its way into flock().
bool EnteringFlock(pid_t pid) {
    // The file starts with the number of the call the thread is blocked in; for a thread running
    // or not in a call the read fails and number stays -1.
    std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    call >> number;
    return number == SYS_flock;
}

TEST_F(Delivery, ARecordAnotherSenderTookBetweenItsOpenAndItsLockIsNotPostedAgain) {
    ASSERT_TRUE(Sink.Start());
    // Once with the record delivered by another sender, once with it refused, each while the push
    // holds it open.
    for (const std::string took : {"delivered", "refused"}) {
        const std::string id = SpoolRecord(Outbox);
        // The push has opened the record and is held as it is about to lock it.
        std::unique_ptr<ChildProcess> push = StartPushTraced(
            {"-o", "/dev/null", "-e", "trace=flock", "-e", "inject=flock:delay_enter=100000000"});
        if (!push)
            GTEST_SKIP() << "strace is not installed";
        // The push is now stopped entering flock, after it opened the record file.
        ASSERT_TRUE(Eventually([&] { return EnteringFlock(push->Id()); })) << took << push->Err();
        // Meanwhile another sender delivered it (removed it), or the server refused it (it moved).
        if (took == "delivered")
            ASSERT_TRUE(Outbox.Remove(id));
        else
            ASSERT_TRUE(Outbox.Reject(id, "HTTP 422\n"));
        // The tracer goes (it would hold the push for the whole delay); the push locks what it opened.
        const long tracer = StatusField(push->Id(), "TracerPid");
        ASSERT_GT(tracer, 0);
        // With its tracer gone, the push goes on into flock on the file it opened.
        kill(static_cast<pid_t>(tracer), SIGKILL);
        Finished pushed = push->Wait(std::chrono::seconds(60));
        // A removed record leaves nothing undelivered and exit 0; a rejected one makes the push
        // exit 9.
        EXPECT_EQ(pushed.ExitCode, took == "delivered" ? 0 : 9) << took << pushed.Err;
        EXPECT_EQ(pushed.Out.rfind("0 delivered, 0 left in ", 0), 0u) << took << pushed.Out;
        // Checked after both passes: neither record was posted again.
        EXPECT_TRUE(Sink.Requests().empty()) << took << ": posted again";
    }
}

TEST_F(Delivery, ADeliveredRecordCountsAsRemovedOnlyOnceItsRemovalIsOnTheDisk) {
    ASSERT_TRUE(Sink.Start());
    const std::string id = SpoolRecord(Outbox);
    const fs::path log = Folder / "calls.log";
    // Every fsync of the spool folder fails.
    std::unique_ptr<ChildProcess> push = StartPushTraced(
        {"-o", log.string(), "-P", Outbox.Path().string(), "-P", (Outbox.Path() / (id + ".json")).string(),
         "-e", "trace=unlink,unlinkat,fsync", "-e", "inject=fsync:error=EIO"});
    if (!push)
        GTEST_SKIP() << "strace is not installed";
    Finished pushed = push->Wait(std::chrono::seconds(60));
    ASSERT_EQ(Sink.Requests().size(), 1u) << pushed.Err;
    // The record counts as delivered since the server took it; stderr warns that it may be sent
    // again.
    EXPECT_EQ(pushed.Out, "1 delivered, 0 left in " + Outbox.Path().string() + "\n");
    EXPECT_NE(pushed.Err.find("record " + id + " delivered, but its removal from " + Outbox.Path().string() +
                              " failed (fsync of the folder failed: Input/output error); it may be sent "
                              "again, with its key"),
              std::string::npos)
        << pushed.Err;
    // The folder is synced after the record left it.
    const std::vector<std::string> calls = ReadLines(log);
    // The unlink of the record file and the first fsync must both be found, the unlink first.
    const auto unlinked = std::find_if(calls.begin(), calls.end(), [&](const std::string& call) {
        return call.find("unlink") != std::string::npos && call.find(id + ".json") != std::string::npos;
    });
    const auto synced = std::find_if(calls.begin(), calls.end(), [](const std::string& call) {
        return call.find("fsync(") != std::string::npos;
    });
    ASSERT_NE(unlinked, calls.end());
    ASSERT_NE(synced, calls.end());
    EXPECT_LT(unlinked, synced);
}

TEST_F(Delivery, TwoPushesAtOnceSendEachRecordOnce) {
    // Each answer is delayed by 0.02 s, so the two pushes overlap over the forty records.
    ASSERT_TRUE(Sink.Start({"--delay", "0.02"}));
    std::set<std::string> ids;
    for (int i = 0; i < 40; ++i)
        ids.insert(SpoolRecord(Outbox));
    std::unique_ptr<ChildProcess> first = StartPush(), second = StartPush();
    for (ChildProcess* push : {first.get(), second.get()}) {
        // One may end while the other still sends (then it counts those as left): exit 0 or 9.
        Finished pushed = push->Wait(std::chrono::seconds(60));
        // Either exit code is accepted, but neither push may report any problem.
        EXPECT_TRUE(pushed.ExitCode == 0 || pushed.ExitCode == 9) << pushed.Err;
        EXPECT_EQ(pushed.Err, "");
    }
    std::multiset<std::string> keys;
    for (const Json& request : Sink.Requests())
        keys.insert(request["headers"]["Idempotency-Key"].get<std::string>());
    // The multiset of keys equals the forty ids: each record was sent once, by one push or the
    // other.
    EXPECT_EQ(keys, std::multiset<std::string>(ids.begin(), ids.end()));
    EXPECT_TRUE(Outbox.Waiting().empty());
}

// The record ids of a records file, in order.
std::vector<std::string> RecordIds(const fs::path& records) {
    // Each line of the file is one JSON record whose record_id is taken in order.
    std::vector<std::string> ids;
    for (const std::string& line : ReadLines(records))
        ids.push_back(Json::parse(line)["record_id"]);
    return ids;
}

class StationDelivery : public Delivery {
protected:
    // The station's command line for these devices, with records file, spool and the sink's URL.
    std::vector<std::string> StationArguments(const std::vector<std::string>& devices) const {
        std::vector<std::string> arguments{"station",   "--records", Records.string(),
                                           "--timeout", "120",       "--post",
                                           Sink.Url(),  "--spool",   Outbox.Path().string()};
        arguments.insert(arguments.end(), devices.begin(), devices.end());
        return arguments;
    }
    // Starts a receiver; its terminal in Pty.
    void Receiver(const std::string& part) { Receivers.push_back(StartSim({"--part", part})); }

    // The station writes one line to this file for each unit it ends.
    fs::path Records = Folder / "records.jsonl";
    // Kept until the fixture ends, so the receivers stay up while the station runs.
    std::vector<std::unique_ptr<ChildProcess>> Receivers;
};

TEST_F(StationDelivery, WhileTheServerIsDownUnitsCompleteAndRecordsWaitForTheNextStart) {
    std::vector<std::string> devices;
    for (const char* part : {"4139", "Q31A"}) {
        // Each receiver sets Pty, which is taken at once before the next one replaces it.
        Receiver(part);
        devices.push_back(Pty);
    }
    Finished down =
        ChildProcess(CLI_PATH, StationArguments(devices), Options()).Wait(std::chrono::seconds(150));
    // Both units complete, but their records reach no server, so the station exits 9.
    EXPECT_EQ(down.ExitCode, 9) << down.Out << down.Err;
    EXPECT_NE(down.Err.find("not delivered"), std::string::npos) << down.Err;
    EXPECT_NE(down.Out.find("2 completed"), std::string::npos) << down.Out;
    EXPECT_NE(down.Out.find("\n0 records delivered, 2 left in the spool (" + Outbox.Path().string() + ")\n"),
              std::string::npos)
        << down.Out;
    EXPECT_EQ(Outbox.Waiting().size(), 2u);

    // The next start, with the server up, sends what was left and its own record.
    ASSERT_TRUE(Sink.Start());
    Receiver("4139");
    // One new unit: the three delivered are the two left from the first run and this run's own
    // record.
    Finished up = ChildProcess(CLI_PATH, StationArguments({Pty}), Options()).Wait(std::chrono::seconds(150));
    EXPECT_EQ(up.ExitCode, 0) << up.Out << up.Err;
    EXPECT_NE(up.Out.find("\n3 records delivered, 0 left in the spool (" + Outbox.Path().string() + ")\n"),
              std::string::npos)
        << up.Out;
    EXPECT_TRUE(Outbox.Waiting().empty());
    std::vector<std::string> ids = RecordIds(Records);
    ASSERT_EQ(ids.size(), 3u);
    std::vector<std::string> keys;
    for (const Json& request : Sink.Requests()) {
        keys.push_back(request["headers"]["Idempotency-Key"]);
        // Each body's record_id equals its key.
        EXPECT_EQ(Json::parse(request["body"].get<std::string>())["record_id"], keys.back());
        EXPECT_EQ(request["headers"]["Authorization"], Secret);
    }
    std::sort(ids.begin(), ids.end());
    std::sort(keys.begin(), keys.end());
    // Sorted, the keys equal the three ids of the records file: each record once.
    EXPECT_EQ(keys, ids); // each once
    for (const std::string& output : {down.Out, down.Err, up.Out, up.Err})
        EXPECT_EQ(output.find("secret"), std::string::npos) << output;
}

// The value of a metric in a metrics file ("kvuploader_spool_records"); empty when it has none.
std::string MetricValue(const fs::path& metrics, const std::string& name) {
    // A line like NAME{...} 1 gives "1"; only lines whose name is followed by a brace match.
    for (const std::string& line : ReadLines(metrics))
        if (line.rfind(name + "{", 0) == 0)
            return line.substr(line.rfind(' ') + 1);
    return {};
}

TEST_F(StationDelivery, TheStatusAndTheMetricsFollowThePosterBetweenUnits) {
    struct Case {
        const char* Status; // the server's answer once it is up
        const char* Rejected;
    };
    // Status 200 delivers the spooled record; 422 refuses it, so it moves to rejected: in both
    // cases none is left to deliver.
    for (const Case& c : {Case{"200", "0"}, Case{"422", "1"}}) {
        const std::string name = c.Status;
        const fs::path watched = Folder / ("by-path-" + name), metrics = Folder / ("kv-" + name + ".prom");
        const Spool spool(Folder / ("spool-" + name));
        fs::create_directories(watched);
        NotifySocket manager;
        ChildOptions options = Options();
        // The station sends its readiness and status lines to the manager's socket.
        options.Environment.push_back(manager.Variable());
        // Down while the unit ends, so its record is spooled and waits.
        Sink.Stop(); // the server is away while the unit ends
        ChildProcess station(CLI_PATH,
                             {"station", "--watch", watched.string(), "--timeout", "120", "--records",
                              Records.string(), "--post", Sink.Url(), "--spool", spool.Path().string(),
                              "--metrics", metrics.string()},
                             options);
        ASSERT_TRUE(manager.WaitForMessage("READY=1")) << station.Err();
        Receiver("4139");
        // The link in the watched folder gives the station the new device.
        fs::create_symlink(Pty, watched / "unit");
        ASSERT_TRUE(manager.WaitForMessage("STATUS=1 completed, 0 failed, 0 running, 1 record to deliver"))
            << station.Err();
        // The metrics file already counts the waiting record.
        EXPECT_EQ(MetricValue(metrics, "kvuploader_spool_records"), "1");
        // The server comes up; no unit ends after this.
        ASSERT_TRUE(Sink.Start({"--status", c.Status}));
        EXPECT_TRUE(manager.WaitForMessage("STATUS=1 completed, 0 failed, 0 running, 0 records to deliver"))
            << c.Status << station.Err();
        // The metrics file is rewritten before the status is sent, in the same turn of the station.
        EXPECT_EQ(MetricValue(metrics, "kvuploader_spool_records"), "0") << c.Status;
        // The rejected-records metric is 1 only for the 422 case.
        EXPECT_EQ(MetricValue(metrics, "kvuploader_spool_rejected_records"), c.Rejected) << c.Status;
        station.Signal(SIGTERM);
        // The station ends on SIGTERM with 128 + 15.
        EXPECT_EQ(station.Wait().ExitCode, 128 + SIGTERM) << c.Status;
    }
}

TEST_F(StationDelivery, ASpoolFolderTheStationCannotWriteIsRefusedAtStart) {
    fs::create_directories(Outbox.Path());
    // Read and enter for all, write for none.
    fs::permissions(Outbox.Path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
    // Root writes anywhere: the station runs as an unprivileged user, from a copy in the test's folder (the
    // checkout may sit where that user cannot enter).
    std::optional<uid_t> user;
    std::string program = CLI_PATH;
    if (getuid() == 0) {
        // The copy sits where the unprivileged user can reach it; Folder is opened to all so that
        // user can enter it.
        program = (Folder / "kvuploader-cli").string();
        fs::copy_file(CLI_PATH, program);
        fs::permissions(Folder, fs::perms::all);
        // The station then runs as this uid instead of root.
        user = 65534;
    }
    Finished refused =
        ChildProcess(program,
                     {"station", "--post", Sink.Url(), "--spool", Outbox.Path().string(), "/dev/null"},
                     Options(user))
            .Wait(std::chrono::seconds(30));
    // Exit 1 at start: the station refuses to run without a spool it can write.
    EXPECT_EQ(refused.ExitCode, 1) << refused.Err;
    EXPECT_NE(refused.Err.find("cannot keep records in the spool folder " + Outbox.Path().string() +
                               ": Permission denied"),
              std::string::npos)
        << refused.Err;
    // Nothing was left in the folder.
    EXPECT_TRUE(fs::is_empty(Outbox.Path()));
}

TEST_F(StationDelivery, AStationKilledWhilePostingLosesNoRecord) {
    ASSERT_TRUE(Sink.Start({"--hang"}));
    std::vector<std::string> devices;
    for (const char* part : {"4139", "Q31A"}) {
        Receiver(part);
        devices.push_back(Pty);
    }
    ChildProcess station(CLI_PATH, StationArguments(devices), Options());
    // Both records are written and the sink holds a request, so the kill comes while a post is
    // under way.
    ASSERT_TRUE(Eventually([&] { return ReadLines(Records).size() == 2 && !Sink.Requests().empty(); },
                           std::chrono::seconds(150)));
    station.Signal(SIGKILL);
    station.Wait(std::chrono::seconds(30));
    // Each record of the file is in the spool: committed, or still staged when the kill came between the
    // append and the commit, for the recovery to commit.
    std::set<std::string> spooled;
    for (const auto& entry : fs::directory_iterator(Outbox.Path())) {
        std::string name = entry.path().filename().string();
        // A staged file ".abc.json.tmp" counts as "abc.json": the substr takes 13 - 9 - 1 = 3
        // characters from index 1.
        if (name.starts_with('.') && name.ends_with(".json.tmp"))
            name = name.substr(1, name.size() - std::string(".json.tmp").size() - 1) + ".json";
        if (name.ends_with(".json"))
            spooled.insert(name.substr(0, name.size() - std::string(".json").size()));
    }
    std::vector<std::string> ids = RecordIds(Records);
    // Every record in the file is spooled, committed or staged, and the spool holds no other.
    EXPECT_EQ(spooled, std::set<std::string>(ids.begin(), ids.end()));

    Sink.Stop();
    ASSERT_TRUE(Sink.Start());
    // With --records given, the push is expected to deliver every spooled record, staged ones
    // included, and empty the spool.
    Finished pushed = ChildProcess(CLI_PATH,
                                   {"records", "push", "--post", Sink.Url(), "--spool",
                                    Outbox.Path().string(), "--records", Records.string()},
                                   Options())
                          .Wait(std::chrono::seconds(60));
    EXPECT_EQ(pushed.ExitCode, 0) << pushed.Err;
    EXPECT_TRUE(Outbox.Waiting().empty());
}

TEST_F(StationDelivery, AStopWhileTheLastRecordIsPostedEndsThePostAndSaysWhatWasCutShort) {
    ASSERT_TRUE(Sink.Start({"--hang"}));
    Receiver("4139");
    ChildProcess station(CLI_PATH, StationArguments({Pty}), Options());
    ASSERT_TRUE(Eventually([&] { return ReadLines(Records).size() == 1 && !Sink.Requests().empty(); },
                           std::chrono::seconds(150)));
    station.Signal(SIGTERM);
    Finished stopped = station.Wait(std::chrono::seconds(30));
    // 143 is 128 + SIGTERM.
    EXPECT_EQ(stopped.ExitCode, 143) << stopped.Err;
    const std::string id = RecordIds(Records).at(0);
    EXPECT_NE(
        stopped.Err.find("stopped while posting record " + id + "; it stays in " + Outbox.Path().string()),
        std::string::npos)
        << stopped.Err;
    ASSERT_EQ(Outbox.Waiting().size(), 1u);
    // The cut record is the one left, under its own id.
    EXPECT_EQ(Outbox.Waiting()[0].Id, id);
}

// The line's command may take its 30 s; a stop does not wait for it.
TEST_F(StationDelivery, AStopEndsTheWaitForTheLinesCommandAtOnce) {
    Receiver("4139");
    // No --post here; the stop comes while the station waits for the on-result command.
    ChildProcess station(
        CLI_PATH,
        {"station", "--records", Records.string(), "--timeout", "120", "--on-result", "sleep 60", Pty},
        Options());
    ASSERT_TRUE(Eventually([&] { return ReadLines(Records).size() == 1; }, std::chrono::seconds(60)));
    // SIGINT ends the station with 128 + 2 = 130.
    station.Signal(SIGINT);
    // Well below the command's own limit: a station that waited it out is killed here and fails.
    Finished stopped = station.Wait(std::chrono::seconds(10));
    EXPECT_EQ(stopped.ExitCode, 130) << stopped.Err;
    EXPECT_NE(stopped.Err.find(Pty + ": --on-result command stopped: the station is stopping"),
              std::string::npos)
        << stopped.Err;
}

TEST_F(Delivery, AStopCutsAPushShortAndTheRecordStaysSpooled) {
    ASSERT_TRUE(Sink.Start({"--hang"}));
    const std::string id = NewRecordId().value();
    // Put directly, so the push finds the record already waiting.
    ASSERT_EQ(Outbox.Put(id, LineOf(id)).Text(), "");
    ChildProcess push(CLI_PATH, {"records", "push", "--post", Sink.Url(), "--spool", Outbox.Path().string()},
                      Options());
    ASSERT_TRUE(Eventually([&] { return !Sink.Requests().empty(); }));
    push.Signal(SIGTERM);
    Finished stopped = push.Wait(std::chrono::seconds(10));
    // 143 is 128 + SIGTERM, as for the station.
    EXPECT_EQ(stopped.ExitCode, 143) << stopped.Err;
    EXPECT_NE(
        stopped.Err.find("stopped while posting record " + id + "; it stays in " + Outbox.Path().string()),
        std::string::npos)
        << stopped.Err;
    ASSERT_EQ(Outbox.Waiting().size(), 1u);
}

TEST_F(StationDelivery, ARecordNeitherSpooledNorPostedIsPrintedWholeAndTheExitIs8) {
    ASSERT_TRUE(Sink.Start({"--status", "500"}));
    // A paced image at 115200 baud: about 20 s to send, time enough to take the spool away.
    Receivers.push_back(StartSim({"--part", "41S6", "--pace"}));
    ChildProcess station(CLI_PATH, StationArguments({Pty}), Options());
    // The spool folder turns into a file while the paced unit is still sending.
    ASSERT_TRUE(station.WaitForOutput(Pty + ": 25 %", std::chrono::seconds(120))) << station.Out();
    fs::remove_all(Outbox.Path());
    // The folder becomes a regular file of that name, so the record cannot be spooled when the
    // unit ends.
    std::ofstream(Outbox.Path()) << "x";
    Finished ended = station.Wait(std::chrono::seconds(150));
    // Exit 8: a record was neither spooled nor posted.
    EXPECT_EQ(ended.ExitCode, 8) << ended.Out << ended.Err;
    const std::vector<std::string> lines = ReadLines(Records);
    ASSERT_EQ(lines.size(), 1u);
    const std::string id = Json::parse(lines[0])["record_id"];
    EXPECT_NE(ended.Err.find(Pty + ": spool folder " + Outbox.Path().string() + ": "), std::string::npos)
        << ended.Err;
    // The record's line follows the report whole, as it was written to the records file.
    EXPECT_NE(ended.Err.find(": record not posted either (HTTP 500); it follows\n" + lines[0] + "\n"),
              std::string::npos)
        << ended.Err;
    // The direct post was tried with the record's id as its key, and the server refused it.
    EXPECT_EQ(Sink.Requests().back()["headers"]["Idempotency-Key"], id);
}

// A run that did not complete keeps its own exit code whatever became of its record: 9 says only that a
// completed unit's record has not reached the server.
TEST_F(Delivery, AnUpdateSaysWhatBecameOfItsRecordAndExits9WhenTheServerHasNotTakenIt) {
    // Part ABCD leads to no-firmware: a run that failed keeps its own exit code 2 even with its
    // record not delivered.
    struct Case {
        const char* Part;
        const char* Status;
        int ExitCode;
        const char* Outcome;
        std::string Out; // the summary's lines
    };
    const std::string spool = Outbox.Path().string();
    for (const Case& c :
         {Case{"4139", "200", 0, "completed", "1 record delivered, 0 left in the spool (" + spool + ")\n"},
          Case{"4139", "500", 9, "completed", "0 records delivered, 1 left in the spool (" + spool + ")\n"},
          Case{"4139", "422", 9, "completed",
               "0 records delivered, 0 left in the spool (" + spool +
                   ")\n1 refused by the server, "
                   "kept in " +
                   spool + "/rejected\n"},
          Case{"ABCD", "500", 2, "no-firmware",
               "0 records delivered, 1 left in the spool (" + spool + ")\n"}}) {
        // A fresh spool for each case, so no record carries over.
        fs::remove_all(Outbox.Path());
        Sink.Stop();
        ASSERT_TRUE(Sink.Start({"--status", c.Status}));
        auto sim = StartSim({"--part", c.Part});
        Finished cli = Update({"--quiet", "--post", Sink.Url(), "--spool", spool});
        EXPECT_EQ(cli.ExitCode, c.ExitCode) << c.Part << " " << c.Status << cli.Err;
        // An ends-with check on the summary lines.
        EXPECT_TRUE(cli.Out.size() >= c.Out.size() && cli.Out.substr(cli.Out.size() - c.Out.size()) == c.Out)
            << c.Part << " " << c.Status << cli.Out;
        // Posted before the program ended, whatever the answer.
        ASSERT_FALSE(Sink.Requests().empty());
        // Each run posts its record before the program ends, with the run's outcome in it.
        EXPECT_EQ(Json::parse(Sink.Requests().back()["body"].get<std::string>())["outcome"], c.Outcome);
    }
}

} // namespace
} // namespace kv::test
