// The receiver link's frame decoder and reply assembler: received bytes in, routed replies out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kv {

// What reply routing needs of the main frame (the main frame implements it).
class ReplyHandler {
public:
    virtual ~ReplyHandler() = default;
    virtual bool OnIdentityReply(const std::uint8_t* reply, std::size_t length) = 0;
    virtual bool OnAckReply(const std::uint8_t* reply, std::size_t length) = 0;
    virtual bool OnCompleteReply() = 0;
    virtual void StopHandshakeTimer() = 0;        // kill timer HandshakeTimerId
    virtual bool IsCompletionPending() const = 0; // CompletionPending == 1
    virtual void SetCompletionPending(bool pending) = 0;
    virtual void ShowCompletedBox() = 0; // modal "Completed!" box, application title, OK
};

// Why the decoder dropped a frame it had begun, for tools that show such things (the decoder itself
// never reports them).
enum class FrameDrop : std::uint8_t {
    BadEnd,        // no CR LF after the checksum
    BadChecksum,   // the checksum does not match
    ReservedSubId, // the SubId has bit 3 set
    Overlong,      // the payload is too long to be counted to its end in FrameBuffer (57 bytes or more)
};

class FrameDropObserver {
public:
    virtual ~FrameDropObserver() = default;
    // frameBytes: the dropped frame's bytes from its first '$' through the byte just fed. The decoder's
    // fields (letters, SubId, PayloadLength()) still describe the dropped frame.
    virtual void OnFrameDropped(FrameDrop why, std::size_t frameBytes) = 0;
};

// One per main frame, used on the window thread only. It also holds the values the link keeps
// process-wide (one main frame per process makes them the same).
class CKorvalenFormat {
public:
    // Takes one received byte; true when it was the LF of a frame with a good checksum and a SubId
    // with bit 3 clear. The frame's fields below stay valid until the next byte is fed.
    bool InputByte(std::uint8_t c);
    // Joins the frame just reported to the reply being assembled and routes the reply when complete.
    void OnReplyFrame(ReplyHandler& frame);

    std::uint8_t FirstLetter() const { return Letter1; }
    std::uint8_t SecondLetter() const { return Letter2; }
    std::uint8_t SubId() const { return FrameSubId; }
    std::uint16_t PayloadLength() const { return FramePayloadLength; }
    const std::uint8_t* Payload() const { return FrameBuffer.data() + PayloadStart; }
    // The whole frame just reported, from its first '$' (PayloadLength() + 9 bytes).
    const std::uint8_t* FrameBytes() const { return FrameBuffer.data(); }

    int ReceiveCount() const { return Process.ReceiveCount; }
    std::array<std::uint8_t, 2> LastReplyId() const { return Process.LastReplyId; }
    std::array<std::uint8_t, 2> ReceiverVersion() const { return Process.ReceiverVersion; }
    bool AliasMatched() const { return Process.AliasMatched; }
    void SetAliasMatched(bool matched) { Process.AliasMatched = matched; }
    // Tells the observer (none by default) about every frame dropped from now on.
    void SetDropObserver(FrameDropObserver* observer) { DropObserver = observer; }

private:
    static constexpr std::size_t PayloadStart = 6;

    // Stores c at ReceiveCount in FrameBuffer.
    void Store(std::uint8_t c);
    // The checksum test of a frame that ends with the byte just stored.
    bool ChecksumMatches() const;
    // The frame's last byte c (LF expected): true when the frame is whole and sound, else it is dropped.
    bool EndFrame(std::uint8_t c);
    // The receive count ran past its places: counting starts again, an unfinished payload is given up.
    void RestartCount();
    void Drop(FrameDrop why, std::size_t frameBytes);
    void AppendToReply(const std::uint8_t* piece, std::size_t length);

    bool NoiseSeen = false;
    std::uint32_t State = 0;
    std::uint8_t Letter1 = 0;
    std::uint8_t Letter2 = 0;
    std::uint8_t FrameSubId = 0;
    std::uint16_t FramePayloadLength = 0;
    std::array<std::uint8_t, 72> FrameBuffer{};
    FrameDropObserver* DropObserver = nullptr;
    std::uint16_t ReplyLength = 0;
    std::array<std::uint8_t, 30000> ReplyBuffer{};

    struct ProcessValues {
        std::int32_t ReceiveCount = 0; // bytes stored in FrameBuffer; never above 64
        std::array<std::uint8_t, 2> LastReplyId{};
        std::array<std::uint8_t, 2> ReceiverVersion{};
        bool AliasMatched = false;
    } Process;
};

} // namespace kv
