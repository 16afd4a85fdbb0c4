// The simulator's end of the line: a pseudo-terminal whose slave the uploader opens as its serial port,
// an unlocked slave descriptor of our own for reading the uploader's line settings, and an optional link.
#pragma once

#include "platform/UniqueFd.h"

#include <filesystem>
#include <string>

namespace kv {

// The line settings that matter to a receiver: the speed in baud and whether the frame is 8N1.
struct LineSettings {
    unsigned Baud = 0;
    bool EightNoneOne = false;
};

class PseudoTerminal {
public:
    PseudoTerminal() = default;
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // Opens the master (non-blocking, raw) and the own slave descriptor; false with Error() set on failure.
    bool Open();
    // Points the link at the slave, replacing an older symbolic link; never replaces another kind of file.
    bool Link(const std::filesystem::path& link);

    int Master() const { return MasterFd.Get(); }
    const std::string& SlavePath() const { return Slave; }
    const std::string& Error() const { return Failure; }

    // What the uploader set last (read through the own slave descriptor).
    LineSettings Settings() const;
    // Lets go of the own slave descriptor, so the master sees a hang-up once the uploader closes the line.
    void CloseOwnSlave();
    // Hangs up the line and removes the link.
    void Close();

private:
    UniqueFd MasterFd;
    UniqueFd SlaveFd;
    std::string Slave;
    std::filesystem::path LinkPath;
    std::string Failure;
};

// The numeric speed of a termios speed constant; 0 for an unknown one.
unsigned BaudOf(unsigned speedConstant);

} // namespace kv
