// Throughput of the receiver link: decoding a received stream and encoding block commands.
#include "platform/Text.h"
#include "protocol/Frame.h"
#include "protocol/KorvalenFormat.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// Counts every reply handed to it and answers true. The handshake and completion hooks do nothing,
// and completion is never pending.
class CountingHandler : public kv::ReplyHandler {
public:
    bool OnIdentityReply(const std::uint8_t*, std::size_t length) override { return Count(length); }
    bool OnAckReply(const std::uint8_t*, std::size_t length) override { return Count(length); }
    bool OnCompleteReply() override { return Count(0); }
    void StopHandshakeTimer() override {}
    bool IsCompletionPending() const override { return false; }
    void SetCompletionPending(bool) override {}
    void ShowCompletedBox() override {}

    std::size_t Replies = 0;

private:
    bool Count(std::size_t) {
        ++Replies;
        return true;
    }
};

void Append(std::vector<std::uint8_t>& stream, const std::wstring& text, std::uint8_t subId) {
    const kv::Frame frame = kv::EncodeCommand(text, subId);
    stream.insert(stream.end(), frame.data(), frame.data() + frame.size());
}

// What a receiver sends during a run: a boot banner, the identity reply, then acknowledgements with
// now and then a version reply, a long two-piece reply and a little line noise.
std::vector<std::uint8_t> ReceivedStream() {
    std::vector<std::uint8_t> stream;
    const std::string banner = "BootVer: 1.3\r\n";
    stream.insert(stream.end(), banner.begin(), banner.end());
    Append(stream, L"SS, S41S6 boot loader", 0);
    std::wstring longPiece = L"ST";
    // Fifty-five ",B<k>" items after "ST" make the long first piece, which the short "ST, B1"
    // completes.
    for (int k = 0; k < 55; ++k)
        longPiece += kv::FormatText(L",B%d", k);
    // Makes 1000 acknowledgements. From n = 0, every 50th adds a version reply, every 100th adds
    // the two-piece reply, and every 7th adds four noise bytes.
    for (int n = 0; n < 1000; ++n) {
        Append(stream, kv::FormatText(L"SX, W%d, B0", n), 0);
        if (n % 50 == 0)
            Append(stream, L"SV, B49, B54", 0);
        if (n % 100 == 0) {
            Append(stream, longPiece, 0);
            Append(stream, L"ST, B1", 0);
        }
        if (n % 7 == 0)
            stream.insert(stream.end(), {0x00, 0xFF, 0x0D, 0x0A});
    }
    return stream;
}

void DecodeStream(benchmark::State& state) {
    const std::vector<std::uint8_t> stream = ReceivedStream();
    // One format object serves every pass, so its decoder state carries from one pass over the
    // stream into the next.
    auto format = std::make_unique<kv::CKorvalenFormat>();
    CountingHandler handler;
    for (auto _ : state) {
        for (std::uint8_t c : stream) {
            // The handler sees a frame only when InputByte returns true for a byte.
            if (format->InputByte(c))
                format->OnReplyFrame(handler);
        }
    }
    benchmark::DoNotOptimize(handler.Replies);
    // Stream size times passes reports throughput per byte received.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(DecodeStream);

void EncodeBlock(benchmark::State& state) {
    // Five header items are followed by 128 items of (k * 7) & 0xFF; for example, k = 37 gives 259
    // & 255 = 3.
    std::wstring text = L"SX, B0, B0, B0, B0, B0";
    for (int k = 0; k < 128; ++k)
        text += kv::FormatText(L",B%d", (k * 7) & 0xFF);
    for (auto _ : state) {
        // The same text and sub id each time, so only the encoding is timed.
        kv::Frame frame = kv::EncodeCommand(text, 24);
        benchmark::DoNotOptimize(frame);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(EncodeBlock);

} // namespace
