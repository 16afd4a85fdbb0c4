// Whether serial devices could be opened now, found without opening them: opening a real port raises its
// DTR and RTS lines (and closing drops them), which resets boards wired to them.
#pragma once

#include "platform/ComOpenError.h"
#include "platform/PortHolders.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kv {

// What a probe found: None when the device could be opened now. Detail says who holds a busy device, and
// otherwise carries the system's text.
struct ProbeResult {
    ComOpenError Error = ComOpenError::None;
    std::string Detail;
};

// A device is there when its node is a character device and the kernel has a port behind it (in the tty
// class folder of sysfs: a device link, and for on-board UARTs a known type; pseudo-terminals have no such
// entry); the user must be allowed to read and write it; and nobody may use it (see PortUsers: one walk
// through /proc for all). A device that another process holds, the kernel console and this program's own
// terminal are busy.
std::vector<ProbeResult> ProbePorts(const std::vector<std::string>& paths,
                                    const std::filesystem::path& ttyClassFolder = "/sys/class/tty",
                                    const std::filesystem::path& consoleFile = KernelConsoleFile);
// The same for one device.
ProbeResult ProbePort(const std::string& path);

} // namespace kv
