/*
 * Simulates a boot loader on the master side of a pseudo-terminal. Run waits on the line and a
 * signal descriptor and passes what it reads to Receive, which times each byte by when it would
 * finish crossing the wire at the line's baud and holds each finished frame in Pending until then.
 * Due frames go to Handle, which passes handshakes and blocks to OnHandshake and OnBlock. Replies
 * go through Reply and Send into Out, each byte timed by the wire and the adapter, and Flush
 * writes only bytes already due. After the last block the run lingers, then End ends it, and the
 * report is printed once.
 */
#include "sim/BootLoader.h"

#include "protocol/LinkLayout.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace kv {

namespace {

// A handshake frame must carry exactly these bytes; OnHandshake rejects any other payload before
// it looks at the line speed.
constexpr std::uint8_t HandshakePayload[] = {0x31, 0x36};
// A reply piece of this length continues in the next frame; the last piece is shorter (possibly empty).
constexpr std::size_t ContinuedPiece = 55;
// Every reply frame is built with this sub id, including the deliberately damaged acknowledgement.
constexpr std::uint8_t ReplySubId = 0;
// The payload of each acknowledgement, whole or damaged.
constexpr std::uint8_t AckPayload[] = {0x00};
constexpr unsigned BitsPerByte = 10; // start bit, 8 data bits, stop bit
// Beyond this many, faults are counted but not printed one by one.
constexpr unsigned PrintedFaults = 20;
// Exit codes of Run: intact only for a complete run with no rejection and no failed write;
// ExitHungUp only when HangupAfter closes the line.
constexpr int ExitIntact = 0;
constexpr int ExitFailed = 1;
constexpr int ExitHungUp = 3;

// Adds "s" unless the count is exactly 1, so 0 gives "0 blocks" and 1 gives "1 block".
std::string Plural(std::size_t count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// Joins the speeds in ascending set order with '/', e.g. {9600, 115200} gives "9600/115200"; "-"
// when none was seen.
std::string Bauds(const std::set<unsigned>& bauds) {
    if (bauds.empty())
        return "-";
    std::string text;
    for (unsigned baud : bauds)
        text += (text.empty() ? "" : "/") + std::to_string(baud);
    return text;
}

} // namespace

// Received holds one byte vector per expected stream, indexed by ExpectedBlock::Stream; Random is
// seeded from the options, so the same seed gives the same noise.
BootLoader::BootLoader(const SimOptions& options, ExpectedFirmware expected, PseudoTerminal& line)
    : Options(options), Expected(std::move(expected)), Line(line), Adapter(Clock::now(), options.Latency),
      Random(options.Seed), Received(Expected.Streams.size()) {}

// Zero unless pacing is on and a baud has been seen. Example: at 9600 baud, 1e9 * 10 / 9600 =
// 1,041,666 ns, about 1.04 ms per byte. The 64-bit product keeps 1e10 from overflowing, and the
// division truncates.
BootLoader::Clock::duration BootLoader::ByteTime() const {
    if (!Options.Pace || LastBaud == 0)
        return Clock::duration::zero();
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(1'000'000'000ull * BitsPerByte / LastBaud));
}

// Every rejection is counted and the first reason is kept for the report. Only the first 20 are
// printed; the 21st prints one notice, and later ones are silent.
void BootLoader::Reject(const std::string& reason) {
    ++Rejected;
    if (FirstRejection.empty())
        FirstRejection = reason;
    if (Rejected <= PrintedFaults)
        std::fprintf(stderr, "kvsim: rejected %s\n", reason.c_str());
    else if (Rejected == PrintedFaults + 1)
        std::fprintf(stderr, "kvsim: further rejected frames are only counted\n");
}

// Bytes queue back to back: each ends one byte time after the later of now and the previous byte's
// end, so a burst at 9600 baud leaves about 1.04 ms apart. The adapter then decides when each byte
// reaches the uploader.
void BootLoader::Send(std::span<const std::uint8_t> bytes, Clock::time_point now) {
    const Clock::duration byteTime = ByteTime();
    for (std::uint8_t byte : bytes) {
        TxWireEnd = std::max(TxWireEnd, now) + byteTime;
        Out.push_back({Adapter.HandOver(TxWireEnd), byte});
    }
}

void BootLoader::Reply(std::string_view id, std::span<const std::uint8_t> payload, Clock::time_point now) {
    if (Options.Noise) {
        // Junk between replies; never '$' or 'B', which would start a frame or the banner at the uploader.
        std::vector<std::uint8_t> junk(1 + Random() % 8);
        for (std::uint8_t& byte : junk)
            do
                byte = static_cast<std::uint8_t>(Random());
            while (byte == '$' || byte == 'B');
        Send(junk, now);
    }
    Send(BuildLinkFrame(id, ReplySubId, payload), now);
}

void BootLoader::Receive(std::span<const std::uint8_t> bytes, Clock::time_point now) {
    // The uploader has the line open: from now on its closing the line shows as a hang-up.
    Line.CloseOwnSlave();
    // The baud is taken again on each read, so ByteTime follows whatever speed the uploader last
    // set, for both received bytes and replies.
    LastBaud = Line.Settings().Baud;
    const Clock::duration byteTime = ByteTime();
    for (std::uint8_t byte : bytes) {
        // A frame becomes pending with the wire end of its last byte, so Run handles it only once
        // that byte would have arrived.
        RxWireEnd = std::max(RxWireEnd, now) + byteTime;
        if (auto frame = Reader.Feed(byte))
            Pending.push_back({RxWireEnd, std::move(*frame)});
    }
    // Stray bytes are always taken from the reader, but they count as a rejection only while
    // serving; after the end they are dropped silently.
    if (const std::size_t stray = Reader.TakeStrayBytes(); stray > 0 && State == Phase::Serving)
        Reject(Plural(stray, "stray byte") + " outside frames");
}

void BootLoader::Handle(const LinkFrame& frame, Clock::time_point now) {
    // Every frame is counted, also those ignored after the end, so frame names number frames in
    // arrival order.
    ++Frames;
    const std::string name = "frame " + std::to_string(Frames) + " (" + frame.Id + ")";
    if (State != Phase::Serving) {
        std::fprintf(stderr, "kvsim: %s after the end of the run, ignored\n", name.c_str());
        return;
    }
    // A fault the reader found outranks the id, so a damaged SS or SX frame is only rejected.
    if (!frame.Fault.empty())
        Reject(name + ": " + frame.Fault);
    else if (frame.Id == "SS")
        OnHandshake(frame, now);
    else if (frame.Id == "SX")
        OnBlock(frame, now);
    else
        Reject(name + ": a boot loader knows only \"SS\" and \"SX\"");
}

void BootLoader::OnHandshake(const LinkFrame& frame, Clock::time_point now) {
    const std::string name = "frame " + std::to_string(Frames) + " (SS handshake)";
    // Checks run in order: payload first, then speed. Only a handshake that passes both is
    // counted, so a silent loader still counts it without replying.
    const unsigned baud = Line.Settings().Baud;
    if (!std::ranges::equal(frame.Payload, HandshakePayload)) {
        Reject(name + ": payload is not 31 36");
        return;
    }
    if (baud != HandshakeBaud) {
        // A boot loader listens at 9600 baud; at any other speed it would hear garbage.
        Reject(name + ": line at " + std::to_string(baud) + " baud, the boot loader listens at 9600");
        return;
    }
    HandshakeBauds.insert(baud);
    ++Handshakes;
    if (Options.Silent)
        return;
    // The banner goes out only on the first counted handshake.
    if (Handshakes == 1 && !Options.Banner.empty())
        Send({reinterpret_cast<const std::uint8_t*>(Options.Banner.data()), Options.Banner.size()}, now);
    // With a version configured, the first handshake gets the SV reply instead of the identity, so
    // the identity goes out from the second handshake on.
    if (Handshakes == 1 && Options.Version) {
        Reply("SV", *Options.Version, now);
        return;
    }
    if (BlockFrames > 0) {
        std::fprintf(stderr, "kvsim: handshake after %u block frames: the transfer starts over\n",
                     BlockFrames);
        StartOver();
    }
    // Started is set only by the first identity reply, so elapsed time excludes handshakes that
    // came before it.
    if (!Identified)
        Started = now;
    Identified = true;
    const std::span<const std::uint8_t> part{reinterpret_cast<const std::uint8_t*>(Expected.Reported.data()),
                                             Expected.Reported.size()};
    std::size_t pos = 0;
    // Splits the reported part number into 55-byte pieces. Example: 120 bytes go as 55, 55, 10;
    // 110 bytes go as 55, 55 and an empty piece. The last piece is therefore always shorter than
    // 55.
    for (; part.size() - pos >= ContinuedPiece; pos += ContinuedPiece)
        Reply("SS", part.subspan(pos, ContinuedPiece), now);
    Reply("SS", part.subspan(pos), now);
}

// Only block progress and received data are reset; Frames, Handshakes, Rejected and the first
// rejection stay, so earlier faults still fail the run.
void BootLoader::StartOver() {
    BlockFrames = 0;
    Acknowledged = 0;
    NextBlock = 0;
    Bytes = 0;
    BlockBauds.clear();
    for (auto& data : Received)
        data.clear();
}

void BootLoader::OnBlock(const LinkFrame& frame, Clock::time_point now) {
    std::string name = "frame " + std::to_string(Frames) + " (SX block";
    if (!Identified) {
        Reject(name + "): no identity reply went out yet");
        return;
    }
    if (!Expected.Found) {
        Reject(name + "): no firmware fits part number \"" + Expected.PartNumber + "\"");
        return;
    }
    // BlockFrames counts each SX frame that passes the identity and firmware checks, also rejected
    // and repeated ones; DropAck and DamageAck are matched against this count.
    ++BlockFrames;
    // The hang-up check comes before the block is compared. Example: with HangupAfter 3, the first
    // block frame after three acknowledgements closes the line.
    if (Options.HangupAfter && Acknowledged == *Options.HangupAfter) {
        std::fprintf(stderr, "kvsim: hanging up after %u acknowledged blocks\n", Acknowledged);
        Line.Close();
        End(ExitHungUp, "hung up on request after " + Plural(Acknowledged, "acknowledged block"));
        return;
    }
    if (NextBlock == Expected.Blocks.size()) {
        Reject(name + "): the firmware has ended");
        return;
    }
    name += " " + std::to_string(NextBlock + 1) + " of " + std::to_string(Expected.Blocks.size()) + ")";
    const ExpectedBlock& expected = Expected.Blocks[NextBlock];
    // Faults from the block comparison, the baud and the 8N1 setting are joined with "; " into one
    // rejection.
    std::string faults = CompareBlock(expected, frame.SubId, frame.Payload);
    const LineSettings settings = Line.Settings();
    if (settings.Baud != Expected.Baud)
        faults += (faults.empty() ? "" : "; ") + std::string("line at ") + std::to_string(settings.Baud) +
                  " baud, expected " + std::to_string(Expected.Baud);
    if (!settings.EightNoneOne)
        faults += (faults.empty() ? "" : "; ") + std::string("line is not 8N1");
    if (!faults.empty()) {
        // Not acknowledged: the uploader stalls here, as it would at a real receiver.
        Reject(name + ": " + faults);
        return;
    }
    auto& data = Received[expected.Stream];
    // Only the payload past the block header is kept, appended to the block's stream in acceptance
    // order.
    data.insert(data.end(), frame.Payload.begin() + BlockHeaderSize, frame.Payload.end());
    BlockBauds.insert(settings.Baud);
    Bytes += expected.Data.size();
    ++NextBlock;
    // A dropped or damaged acknowledgement still accepts the block but leaves Acknowledged
    // unchanged, so the uploader should resend a block that has already been taken.
    if (BlockFrames == Options.DropAck) {
        std::fprintf(stderr, "kvsim: leaving out the acknowledgement of block frame %u\n", BlockFrames);
    } else if (BlockFrames == Options.DamageAck) {
        std::fprintf(stderr, "kvsim: damaging the acknowledgement of block frame %u\n", BlockFrames);
        std::vector<std::uint8_t> ack = BuildLinkFrame("SX", ReplySubId, AckPayload);
        // Inverts every bit of the third-last byte of the built frame, so the uploader receives a
        // frame that fails its checks.
        ack[ack.size() - 3] ^= 0xFF;
        Send(ack, now);
    } else if (!Options.Silent) {
        Reply("SX", AckPayload, now);
        ++Acknowledged;
    }
    // Completion: the exit code reflects rejections so far, and Report runs now. An End called
    // later only changes the state.
    if (NextBlock < Expected.Blocks.size())
        return;
    if (Expected.TwoStage && !Options.Silent)
        Reply("SC", {}, now);
    Complete = true;
    Finished = now;
    State = Phase::Lingering;
    ExitCode = Rejected == 0 ? ExitIntact : ExitFailed;
    Report();
}

bool BootLoader::Flush(Clock::time_point now) {
    std::vector<std::uint8_t> due;
    // Collects the leading bytes already due and stops at the first byte not yet due.
    for (auto it = Out.begin(); it != Out.end() && it->Due <= now; ++it)
        due.push_back(it->Byte);
    if (due.empty())
        return true;
    const ssize_t written = write(Line.Master(), due.data(), due.size());
    // EAGAIN and EINTR are not failures: the bytes stay queued for the next round. Any other errno
    // is left for Run to print.
    if (written < 0)
        return errno == EAGAIN || errno == EINTR;
    // After a short write only the bytes written are removed; the rest go out in later rounds.
    Out.erase(Out.begin(), Out.begin() + written);
    return true;
}

void BootLoader::End(int code, std::string why) {
    if (State == Phase::Ended)
        return;
    // Once the run is lingering, the report has been printed and ExitCode set, so the code and
    // reason passed here are discarded.
    const bool reported = State == Phase::Lingering;
    State = Phase::Ended;
    if (reported)
        return;
    ExitCode = code;
    EndReason = std::move(why);
    Finished = Clock::now();
    Report();
}

void BootLoader::Report() {
    const std::string writeFailure = WriteReceived();
    if (!writeFailure.empty()) {
        std::fprintf(stderr, "kvsim: %s\n", writeFailure.c_str());
        // A failed write turns only an intact result into a failure; a hang-up keeps exit code 3.
        if (ExitCode == ExitIntact)
            ExitCode = ExitFailed;
    }
    PrintReport(writeFailure);
}

void BootLoader::PrintReport(const std::string& writeFailure) const {
    std::string part = "part number: " + Expected.Reported;
    if (Expected.PartNumber != Expected.Reported)
        part += " (read as " + Expected.PartNumber + (Expected.AliasMatched ? ", an alias)" : ")");
    std::printf("%s\n", part.c_str());
    std::size_t totalBytes = 0;
    for (const ExpectedBlock& block : Expected.Blocks)
        totalBytes += block.Data.size();
    if (Expected.Found)
        std::printf("firmware: %s, %s, %s at %u baud\n", Expected.Name.c_str(),
                    Plural(Expected.Blocks.size(), "block").c_str(), Plural(totalBytes, "byte").c_str(),
                    Expected.Baud);
    else
        std::printf("firmware: none fits this part number\n");
    std::printf("received: %zu of %zu blocks, %zu of %zu bytes, %s acknowledged, %s rejected\n", NextBlock,
                Expected.Blocks.size(), Bytes, totalBytes, Plural(Acknowledged, "block").c_str(),
                Plural(Rejected, "frame").c_str());
    std::printf("line speed: handshake %s, blocks %s\n", Bauds(HandshakeBauds).c_str(),
                Bauds(BlockBauds).c_str());
    // "verified" needs completion, no rejection and an intact code, so a failed write or a hang-up
    // prints a "failed" line.
    if (Complete && Rejected == 0 && ExitCode == ExitIntact) {
        std::printf("verified: every byte arrived intact\n");
    } else {
        std::string failed;
        if (!Expected.Found)
            failed = "no firmware fits part number \"" + Expected.PartNumber + "\"";
        else if (!Complete)
            failed = std::to_string(NextBlock) + " of " + std::to_string(Expected.Blocks.size()) +
                     " blocks arrived" + (EndReason.empty() ? "" : " (" + EndReason + ")");
        if (Rejected > 0)
            failed += (failed.empty() ? "" : "; ") + Plural(Rejected, "frame") +
                      " rejected, the first: " + FirstRejection;
        if (!writeFailure.empty())
            failed += (failed.empty() ? "" : "; ") + writeFailure;
        std::printf("failed: %s\n", failed.c_str());
    }
    // Without an identity reply, Started is still the construction time.
    const auto elapsed = std::chrono::duration<double>(Finished - Started).count();
    std::printf("elapsed: %.3f s%s\n", elapsed, Identified ? " since the identity reply" : "");
    std::fflush(stdout);
}

std::string BootLoader::WriteReceived() const {
    if (Options.Out.empty())
        return {};
    for (std::size_t s = 0; s < Received.size(); ++s) {
        // One file per stream, named after the stream with ".bin"; the first failure stops the
        // writing and is returned.
        const std::filesystem::path file = Options.Out / (Expected.Streams[s].Name + ".bin");
        std::FILE* out = std::fopen(file.c_str(), "wb");
        bool written = out != nullptr &&
                       std::fwrite(Received[s].data(), 1, Received[s].size(), out) == Received[s].size();
        // errno is taken before fclose, so a successful close cannot overwrite it; the errno of a
        // failed close is used only when everything before it had worked.
        int error = errno;
        if (out != nullptr && std::fclose(out) != 0 && written) {
            written = false;
            error = errno;
        }
        if (!written)
            return "cannot write " + file.string() + ": " + std::strerror(error);
    }
    return {};
}

int BootLoader::Run(int signalFd) {
    std::uint8_t buffer[4096];
    while (State != Phase::Ended) {
        Clock::time_point now = Clock::now();
        while (!Pending.empty() && Pending.front().Due <= now && State != Phase::Ended) {
            const LinkFrame frame = std::move(Pending.front().Frame);
            Pending.pop_front();
            Handle(frame, now);
        }
        if (State == Phase::Ended)
            break;
        if (!Flush(now)) {
            End(ExitFailed, std::string("the line failed: ") + std::strerror(errno));
            break;
        }
        // Lingering is counted from when the last queued reply has been written, not from
        // completion.
        if (State == Phase::Lingering && Out.empty() && !LingerStarted) {
            LingerStarted = true;
            LingerEnd = now + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(Options.LingerSeconds));
        }
        if (LingerStarted && now >= LingerEnd) {
            End(ExitCode, "");
            break;
        }

        std::optional<Clock::time_point> wake;
        const auto wakeAt = [&](Clock::time_point at) { wake = wake ? std::min(*wake, at) : at; };
        if (!Pending.empty())
            wakeAt(Pending.front().Due);
        // POLLOUT is requested only when a byte is due. Otherwise the loop sleeps until the next
        // due time, so a writable line does not make it spin.
        const bool writable = !Out.empty() && Out.front().Due <= now;
        if (!Out.empty() && !writable)
            wakeAt(Out.front().Due);
        if (LingerStarted)
            wakeAt(LingerEnd);
        // Without any due time, ppoll gets a null timeout and waits only for the line or a signal.
        timespec timeout{};
        if (wake) {
            const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::max(*wake - now, Clock::duration::zero()));
            timeout.tv_sec = static_cast<time_t>(wait.count() / 1'000'000'000);
            timeout.tv_nsec = static_cast<long>(wait.count() % 1'000'000'000);
        }
        pollfd fds[2] = {{Line.Master(), static_cast<short>(POLLIN | (writable ? POLLOUT : 0)), 0},
                         {signalFd, POLLIN, 0}};
        if (ppoll(fds, 2, wake ? &timeout : nullptr, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            End(ExitFailed, std::string("poll failed: ") + std::strerror(errno));
            break;
        }
        // The siginfo is read to name the signal. A stop counts as intact only for a complete run
        // with no rejections.
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info{};
            [[maybe_unused]] const ssize_t got = read(signalFd, &info, sizeof info);
            End(Complete && Rejected == 0 ? ExitIntact : ExitFailed,
                std::string("stopped by SIG") + sigabbrev_np(static_cast<int>(info.ssi_signo)));
            break;
        }
        // A zero read or a hard error ends the run with the current code. Until Receive has closed
        // the simulator's own slave, the uploader closing the line does not end the run here.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t count = read(Line.Master(), buffer, sizeof buffer);
            if (count > 0)
                Receive({buffer, static_cast<std::size_t>(count)}, Clock::now());
            else if (count == 0 || (errno != EAGAIN && errno != EINTR))
                End(ExitCode, "the uploader closed the line");
        }
    }
    // The line is closed on every way out of the loop.
    Line.Close();
    return ExitCode;
}

} // namespace kv
