// Who else uses a terminal device: another process that has it open (found through /proc), the kernel
// console, or the terminal this program itself runs in. Looking changes nothing on the device.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kv {

// Lists the devices the kernel writes its console to, as names such as "ttyS0", separated by spaces.
inline const std::filesystem::path KernelConsoleFile = "/sys/class/tty/console/active";

// The device names the console file lists; none when it cannot be read.
std::vector<std::string> KernelConsoleNames(const std::filesystem::path& consoleFile = KernelConsoleFile);

// Whether the device is one that the console file names.
bool IsKernelConsole(const std::string& devicePath,
                     const std::filesystem::path& consoleFile = KernelConsoleFile);
// The same against names read once before, for checking many devices.
bool IsKernelConsole(const std::string& devicePath, const std::vector<std::string>& consoleNames);

// Why the device is in use, or empty when nothing else uses it: "kernel console", "the terminal this
// program runs in", or "held by <program> (pid <n>)" for the lowest process id holding it. Descriptors of
// this process do not count, nor a process holding the other end (the master) of a pseudo-terminal: that
// one is the line's far side. Processes this user may not inspect are not seen.
std::string PortHolder(const std::string& devicePath,
                       const std::filesystem::path& consoleFile = KernelConsoleFile);

// For each device, with one walk through /proc for all of them: nothing when no other user is seen, else
// the holder as PortHolder names it; a device that a process holds the advisory lock of (as an open
// ComDevice does) is in use too, named by that process ("" when it is this one). Nothing is opened.
std::vector<std::optional<std::string>>
PortUsers(const std::vector<std::string>& devicePaths,
          const std::filesystem::path& consoleFile = KernelConsoleFile);

} // namespace kv
