/*
 * Turns what the scan source has ready into whole scans, without ever waiting. Open records
 * whether standard input is read and opens the scanner at its line speed. ReadReady polls Handle
 * with no timeout and hands each ready read to Read. Read passes the bytes to Lines, which keeps a
 * partial line between calls, so a scan split over two reads arrives whole. At end of input or a
 * failure, Read sets `ended` and drops that source.
 */
#include "station/ScanInput.h"

#include "platform/OpenErrorText.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace kv {

std::string ScanInput::Open(const ScanSource& source) {
    Stdin = source.Stdin;
    ScannerPath = source.Scanner;
    // With no scanner path nothing is opened, and the empty text means no problem.
    if (ScannerPath.empty())
        return {};
    Dcb line;
    line.BaudRate = static_cast<std::uint32_t>(source.ScannerBaud);
    if (!Scanner.Open(ScannerPath))
        return "cannot open the scanner: " +
               DescribeOpenError(Scanner.OpenError(), ScannerPath, Scanner.OpenErrorDetail());
    if (!Scanner.SetState(line))
        return "cannot set the scanner " + ScannerPath + " to " + std::to_string(line.BaudRate) +
               " baud: " + Scanner.ErrorText();
    return {};
}

int ScanInput::Handle() const {
    return Stdin ? STDIN_FILENO : Scanner.Handle();
}

std::vector<std::string> ScanInput::ReadReady(std::string& ended) {
    std::vector<std::string> scans;
    for (;;) {
        pollfd ready{Handle(), POLLIN, 0};
        // A zero timeout makes poll only look; a negative descriptor means there is no source
        // left.
        if (ready.fd < 0 || poll(&ready, 1, 0) <= 0)
            return scans;
        for (std::string& scan : Read(ready.revents, ended))
            scans.push_back(std::move(scan));
        // Stops at the end, so a source that has just been dropped is not polled again.
        if (!ended.empty())
            return scans;
    }
}

std::vector<std::string> ScanInput::Read(short events, std::string& ended) {
    char bytes[256];
    if (Stdin) {
        const ssize_t got = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (got > 0)
            return Lines.Feed({bytes, static_cast<std::size_t>(got)});
        // EINTR or EAGAIN means nothing is there for now, not that the input ended.
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            return {};
        ended = got == 0 ? std::string("standard input ended; no more scans are read")
                         : "cannot read scans from standard input: " + std::string(std::strerror(errno));
        // Once cleared, Handle gives the scanner's descriptor instead of standard input.
        Stdin = false;
        return {};
    }
    const IoResult got = Scanner.Read(bytes, sizeof bytes);
    if (got.Bytes > 0)
        return Lines.Feed({bytes, static_cast<std::size_t>(got.Bytes)});
    // Nothing to read although poll woke us for a hang-up or an error: the scanner went away.
    if (got.Failed || (events & (POLLHUP | POLLERR)) != 0) {
        ended = "the scanner " + ScannerPath + " went away" +
                (got.Failed ? " (" + Scanner.ErrorText() + ")" : std::string()) + "; no more scans are read";
        // Closed, the scanner is neither polled nor read again.
        Scanner.Close();
    }
    return {};
}

} // namespace kv
