// Where kvuploader-cli station reads scanned serial numbers: its standard input (a scanner that types into
// the terminal, or a pipe) or a serial scanner, opened as a COM device at its own line speed. The station
// reads what waits there before its first unit starts, then polls Handle in its loop and reads when it is
// ready; reading never waits.
#pragma once

#include "platform/ComDevice.h"
#include "station/ScanQueue.h"
#include "station/StationSetup.h"

#include <string>
#include <vector>

namespace kv {

class ScanInput {
public:
    // Opens the scanner, if any; a problem line when it cannot be opened at its speed.
    [[nodiscard]] std::string Open(const ScanSource& source);
    // The descriptor to poll; -1 when there is nothing (more) to read.
    int Handle() const;
    // The scans ended by what can be read now, without waiting. At the end of the input, or when the
    // scanner fails or goes away, nothing more is read and `ended` says so.
    std::vector<std::string> ReadReady(std::string& ended);

private:
    // The scans ended by one read, after poll reported `events` on Handle.
    std::vector<std::string> Read(short events, std::string& ended);

    bool Stdin = false;
    std::string ScannerPath;
    ComDevice Scanner;
    ScanLines Lines;
};

} // namespace kv
