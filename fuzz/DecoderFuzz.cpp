// Feeds arbitrary bytes to the frame decoder and routes every reported frame, as the main frame does;
// dropped frames go to an observer, as in frame decode --verbose.
#include "protocol/IdentityReply.h"
#include "protocol/KorvalenFormat.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

// Reads every reply byte it is given, so that the sanitizer sees any read past the reply.
class CheckingHandler : public kv::ReplyHandler {
public:
    bool OnIdentityReply(const std::uint8_t* reply, std::size_t length) override {
        Touch(reply, length);
        const kv::Identity identity = kv::ParseIdentityReply(reply, length);
        if (identity.PartNumber.size() > 31)
            std::abort();
        CompletionPending = false;
        return true;
    }
    bool OnAckReply(const std::uint8_t* reply, std::size_t length) override {
        Touch(reply, length);
        CompletionPending = !CompletionPending;
        return true;
    }
    bool OnCompleteReply() override { return true; }
    void StopHandshakeTimer() override {}
    bool IsCompletionPending() const override { return CompletionPending; }
    void SetCompletionPending(bool pending) override { CompletionPending = pending; }
    void ShowCompletedBox() override {}

    std::uint8_t Sum = 0;

private:
    void Touch(const std::uint8_t* reply, std::size_t length) {
        if (length > 30000)
            std::abort();
        for (std::size_t k = 0; k < length; ++k)
            Sum = static_cast<std::uint8_t>(Sum + reply[k]);
    }

    bool CompletionPending = false;
};

// A dropped frame is never longer than the longest one FrameBuffer can count to its end.
class CheckingDropObserver : public kv::FrameDropObserver {
public:
    void OnFrameDropped(kv::FrameDrop, std::size_t frameBytes) override {
        if (frameBytes < 8 || frameBytes > 68)
            std::abort();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto format = std::make_unique<kv::CKorvalenFormat>();
    CheckingHandler handler;
    CheckingDropObserver dropObserver;
    format->SetDropObserver(&dropObserver);
    for (std::size_t k = 0; k < size; ++k) {
        if (format->InputByte(data[k])) {
            if (format->PayloadLength() > 56 || (format->SubId() & 0x08) != 0)
                std::abort();
            format->OnReplyFrame(handler);
        }
        if (format->ReceiveCount() < 0 || format->ReceiveCount() > 64)
            std::abort();
    }
    return 0;
}
