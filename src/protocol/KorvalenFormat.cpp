#include "protocol/KorvalenFormat.h"

#include "protocol/LinkLayout.h"

#include <algorithm>

namespace kv {

namespace {

// Decoder states. 10 to 19 expect the characters of "ootVer: 1." after a 'B', 20 takes the character
// after the full stop; so the boot banner "BootVer: 1.x" is swallowed.
enum : std::uint32_t {
    Idle = 0,
    SecondDollar = 1,
    FirstLetterByte = 2,
    SecondLetterByte = 3,
    SubIdByte = 4,
    LengthByte = 5,
    PayloadByte = 6,
    ChecksumByte = 7,
    CrByte = 8,
    LfByte = 9,
    BannerFirst = 10,
    BannerLast = 20,
};

constexpr char BannerText[] = "ootVer: 1.";
// FrameBuffer keeps its place count below 65; a frame is never longer than this when reported.
constexpr std::int32_t MaxReceiveCount = 64;
// A reply piece of this length or more continues in the next frame.
constexpr std::uint16_t ContinuedPiece = 55;

bool IsId(const CKorvalenFormat& format, char first, char second) {
    return format.FirstLetter() == first && format.SecondLetter() == second;
}

} // namespace

void CKorvalenFormat::Store(std::uint8_t c) {
    FrameBuffer[static_cast<std::size_t>(Process.ReceiveCount)] = c;
    ++Process.ReceiveCount;
}

bool CKorvalenFormat::ChecksumMatches() const {
    const std::int32_t count = Process.ReceiveCount;
    std::uint8_t checksum = 0;
    for (std::int32_t k = 2; k <= count - 4; ++k)
        checksum ^= FrameBuffer[static_cast<std::size_t>(k)];
    return checksum == FrameBuffer[static_cast<std::size_t>(count - 3)];
}

void CKorvalenFormat::Drop(FrameDrop why, std::size_t frameBytes) {
    if (DropObserver != nullptr)
        DropObserver->OnFrameDropped(why, frameBytes);
}

bool CKorvalenFormat::InputByte(std::uint8_t c) {
    bool reported = false;
    if (State != Idle && State != SecondDollar)
        Store(c);
    switch (State) {
    case Idle:
        if (c == '$') {
            NoiseSeen = false;
            Process.ReceiveCount = 0;
            FramePayloadLength = 0;
            Store(c);
            State = SecondDollar;
        } else if (c == 'B') {
            State = BannerFirst;
        } else if (!NoiseSeen) {
            NoiseSeen = true;
            Process.ReceiveCount = 0;
        }
        break;
    case SecondDollar:
        if (c == '$') {
            Store(c);
            State = FirstLetterByte;
        } else {
            State = Idle;
        }
        break;
    case FirstLetterByte:
        Letter1 = c;
        State = SecondLetterByte;
        break;
    case SecondLetterByte:
        Letter2 = c;
        State = SubIdByte;
        break;
    case SubIdByte:
        FrameSubId = c;
        State = LengthByte;
        break;
    case LengthByte:
        FramePayloadLength = c;
        State = c == 0 ? ChecksumByte : PayloadByte;
        break;
    case PayloadByte:
        if (Process.ReceiveCount - static_cast<std::int32_t>(PayloadStart) == FramePayloadLength)
            State = ChecksumByte;
        break;
    case ChecksumByte:
        State = CrByte;
        break;
    case CrByte:
        if (c == 0x0D) {
            State = LfByte;
        } else {
            State = Idle;
            Drop(FrameDrop::BadEnd, FramePayloadLength + FrameOverhead - 1);
        }
        break;
    case LfByte:
        State = Idle;
        reported = EndFrame(c);
        break;
    case BannerLast:
        State = Idle;
        break;
    default: // the banner characters
        State = c == static_cast<std::uint8_t>(BannerText[State - BannerFirst]) ? State + 1 : Idle;
        break;
    }
    if (Process.ReceiveCount > MaxReceiveCount)
        RestartCount();
    return reported;
}

bool CKorvalenFormat::EndFrame(std::uint8_t c) {
    // A count below a whole frame's means it restarted inside a payload of 57 to 59 bytes.
    if (c != 0x0A)
        Drop(FrameDrop::BadEnd, FramePayloadLength + FrameOverhead);
    else if (Process.ReceiveCount < FrameOverhead)
        Drop(FrameDrop::Overlong, FramePayloadLength + FrameOverhead);
    else if (!ChecksumMatches())
        Drop(FrameDrop::BadChecksum, FramePayloadLength + FrameOverhead);
    else if ((FrameBuffer[4] & 0x08) != 0)
        Drop(FrameDrop::ReservedSubId, FramePayloadLength + FrameOverhead);
    else
        return true;
    return false;
}

void CKorvalenFormat::RestartCount() {
    Process.ReceiveCount = 0;
    // Only a payload of 60 bytes or more is still unfinished when the places run out. It could never be
    // counted to its end, so it is given up here, and the decoder is idle for the frame after it.
    if (State == PayloadByte) {
        State = Idle;
        Drop(FrameDrop::Overlong, static_cast<std::size_t>(MaxReceiveCount) + 1);
    }
}

void CKorvalenFormat::AppendToReply(const std::uint8_t* piece, std::size_t length) {
    // A reply that would not fit is cut at the buffer's end; only its start is ever read.
    const std::size_t room = ReplyBuffer.size() - ReplyLength;
    const std::size_t taken = std::min(length, room);
    std::copy_n(piece, taken, ReplyBuffer.data() + ReplyLength);
    ReplyLength = static_cast<std::uint16_t>(ReplyLength + taken);
}

void CKorvalenFormat::OnReplyFrame(ReplyHandler& frame) {
    const bool continues = Letter1 == Process.LastReplyId[0] && Letter2 == Process.LastReplyId[1];
    Process.LastReplyId = {Letter1, Letter2};
    if (!continues)
        ReplyLength = 0;
    AppendToReply(Payload(), FramePayloadLength);
    if (FramePayloadLength >= ContinuedPiece)
        return;

    if (IsId(*this, 'S', 'S')) {
        frame.OnIdentityReply(ReplyBuffer.data(), ReplyLength);
    } else if (IsId(*this, 'S', 'X')) {
        frame.StopHandshakeTimer();
        frame.OnAckReply(ReplyBuffer.data(), ReplyLength);
    } else if (IsId(*this, 'S', 'V')) {
        // The first two payload bytes of this frame, whatever its length.
        Process.ReceiverVersion = {FrameBuffer[PayloadStart], FrameBuffer[PayloadStart + 1]};
        frame.StopHandshakeTimer();
    } else if (IsId(*this, 'S', 'C')) {
        if (frame.IsCompletionPending()) {
            frame.OnCompleteReply();
            frame.SetCompletionPending(false);
            frame.ShowCompletedBox();
        }
    }
    // "ST" and any other pair: nothing.
    ReplyLength = 0;
}

} // namespace kv
