// Where live events go (--events FILE): a file, appended; a FIFO or pipe to a line controller; or standard
// output ("-"). Each event is one line, written whole as it happens. The reader is outside the program:
// one that goes away (a closed pipe) or takes nothing for 2 s stops the events, never the station or the
// run, and Write says so once. The programs ignore SIGPIPE, so a closed pipe is an EPIPE here.
//
// A FIFO without a reader is refused at the start, never waited on: events told to nobody would be lost,
// and the open would hold the start. The line controller opens its end first.
#pragma once

#include "platform/UniqueFd.h"

#include <string>

namespace kv {

class EventsOutput {
public:
    // Opens `path` for appending (made when it is not there; a FIFO only with a reader), or with "-"
    // takes standard output for the events alone: the process's standard output then goes to standard
    // error, so that every other line goes there (call it before anything is printed and before any
    // thread starts). Empty: no events. A problem in a line when it cannot.
    [[nodiscard]] std::string Open(const std::string& path);
    bool IsOpen() const { return Out.IsOpen(); }

    // Writes one line (its newline added); nothing once the reader went away. The warning, once, when it
    // just went away or stopped taking lines; empty otherwise.
    [[nodiscard]] std::string Write(const std::string& line);

private:
    UniqueFd Out;
    std::string Name; // the path, or "standard output"
};

} // namespace kv
