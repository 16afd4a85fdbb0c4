/*
 * Writes each line through one routine that repeats the journal prefix for the stream's descriptor
 * at every embedded newline. Errors and notes go to stderr under the program's name. The stdout
 * checks turn a failed write into an exit code, and a broken pipe is not reported as a failure.
 */
#include "cli/CliOutput.h"

#include "protocol/KorvalenFormat.h"
#include "run/ExitCodes.h"

#include <cerrno>
#include <cstring>

namespace kv::cli {

void PrintLine(std::FILE* stream, LinePriority priority, const std::string& line) {
    const std::string prefix = JournalPrefix(fileno(stream), priority);
    std::string text = prefix;
    // An embedded newline gets the prefix again, so an error "a\nb" reaches the journal as two
    // prefixed lines rather than one line with a bare second half.
    for (char c : line) {
        text += c;
        if (c == '\n')
            text += prefix;
    }
    text += '\n';
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
}

void PrintError(const std::string& message) {
    PrintNote(LinePriority::Error, message);
}

void PrintNote(LinePriority priority, const std::string& message) {
    PrintLine(stderr, priority, "kvuploader-cli: " + message);
}

void PrintDecodedFrame(const CKorvalenFormat& decoder) {
    std::printf("%c%c %u %u", decoder.FirstLetter(), decoder.SecondLetter(), decoder.SubId(),
                decoder.PayloadLength());
    for (std::uint16_t i = 0; i < decoder.PayloadLength(); ++i)
        std::printf(" %02X", decoder.Payload()[i]);
    std::printf("\n");
    std::fflush(stdout);
}

int OutputFailed(int error, int status) {
    if (error == EPIPE)
        return status;
    PrintError(std::string("cannot write the output") +
               (error ? std::string(": ") + std::strerror(error) : ""));
    // A command that already failed keeps its own exit code; only a success turns into ExitUsage.
    return status == ExitOk ? ExitUsage : status;
}

int WithOutputChecked(int status) {
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && !std::ferror(stdout))
        return status;
    return OutputFailed(flushed ? 0 : errno, status);
}

} // namespace kv::cli
