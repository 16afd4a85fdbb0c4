// frame encode / frame decode: the link's frame layout from the command line.
#include "cli/CliCommands.h"
#include "platform/Text.h"
#include "protocol/Frame.h"
#include "protocol/KorvalenFormat.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace kv::cli {

namespace {

std::string Describe(const EncodeNote& note) {
    const std::string at = " at byte " + std::to_string(note.Position);
    switch (note.What) {
    case EncodeNote::Kind::TextCut:
        return "the text past 1022 characters is ignored: \"" + note.Item + "\"";
    case EncodeNote::Kind::MissingLetter:
        return "fewer than two identifier letters; each missing one is sent as 00";
    case EncodeNote::Kind::NoSeparator:
        return note.Item + at + " has no ',' or ' ' before it and is passed over";
    case EncodeNote::Kind::NoNumber:
        return note.Item + at + " has no number after it and adds nothing";
    case EncodeNote::Kind::NumberWraps:
        return note.Item + at + " does not fit its item; only its low bytes are sent";
    case EncodeNote::Kind::FrameFull:
        return "\"" + note.Item + "\"" + at + " does not fit in the frame and is ignored";
    }
    return {};
}

// The byte offset in the input of the frame each drop is about, on stderr.
class DropReporter : public FrameDropObserver {
public:
    explicit DropReporter(const CKorvalenFormat& decoder) : Decoder(decoder) {}
    // The offset of the byte about to be fed.
    unsigned long long Offset = 0;

    void OnFrameDropped(FrameDrop why, std::size_t frameBytes) override {
        std::string reason;
        switch (why) {
        case FrameDrop::BadEnd:
            reason = "no CR LF after the checksum";
            break;
        case FrameDrop::BadChecksum:
            reason = "bad checksum";
            break;
        case FrameDrop::ReservedSubId:
            reason = "SubId " + std::to_string(Decoder.SubId()) + " has bit 3 set";
            break;
        case FrameDrop::Overlong:
            reason = "payload of " + std::to_string(Decoder.PayloadLength()) + " bytes is over 56";
            break;
        }
        PrintError("frame decode: dropped the frame at byte " + std::to_string(Offset + 1 - frameBytes) +
                   ": " + reason);
    }

private:
    const CKorvalenFormat& Decoder;
};

bool IsHexSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == ',' || c == ':';
}

} // namespace

int RunFrameEncode(int subId, const std::string& text) {
    std::vector<EncodeNote> notes;
    const Frame frame = EncodeCommand(AnsiToWide(text), static_cast<std::uint8_t>(subId), &notes);
    for (const EncodeNote& note : notes)
        PrintError("frame encode: " + Describe(note));
    for (std::size_t i = 0; i < frame.size(); ++i)
        std::printf(i == 0 ? "%02X" : " %02X", frame.Bytes[i]);
    std::printf("\n");
    return ExitOk;
}

int RunFrameDecode(bool hex, bool verbose) {
    CKorvalenFormat decoder;
    DropReporter reporter(decoder);
    if (verbose)
        decoder.SetDropObserver(&reporter);
    int outputError = 0; // errno of the first failed write to stdout
    const auto feed = [&](std::uint8_t c) {
        if (decoder.InputByte(c)) {
            PrintDecodedFrame(decoder);
            if (std::ferror(stdout) && outputError == 0)
                outputError = errno;
        }
        ++reporter.Offset;
    };
    // Bytes are decoded as they arrive, a chunk at a time, so memory stays the same whatever the input.
    char chunk[65536];
    int high = -1; // the first digit of a hex byte whose second digit has not come yet
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            PrintError(std::string("frame decode: cannot read the input: ") + std::strerror(errno));
            return ExitUsage;
        }
        if (got == 0)
            break;
        for (ssize_t k = 0; k < got; ++k) {
            const char c = chunk[k];
            if (!hex) {
                feed(static_cast<std::uint8_t>(c));
                continue;
            }
            const int digit = HexDigitValue(c);
            if (digit < 0 && high < 0 && IsHexSeparator(c))
                continue;
            if (digit < 0) {
                PrintError("frame decode --hex: the input is not hex bytes");
                return ExitUsage;
            }
            if (high < 0) {
                high = digit;
            } else {
                feed(static_cast<std::uint8_t>(high * 16 + digit));
                high = -1;
            }
        }
        // SIGPIPE is ignored, so a closed output (`| head -1`) shows here; decoding on would be for nothing.
        if (outputError != 0) {
            std::clearerr(stdout); // told here, with its reason
            return OutputFailed(outputError, ExitOk);
        }
    }
    if (high >= 0) {
        PrintError("frame decode --hex: the input ends in the middle of a byte");
        return ExitUsage;
    }
    return ExitOk;
}

} // namespace kv::cli
