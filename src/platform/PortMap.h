// The device behind each COM name for one program: built once in main() from explicit inputs (the
// KVUPLOADER_COM<n> overrides that main() reads from its environment, the registry file's Ports key, and
// the serial adapters present), then handed to whoever opens ports. A value: runs that share a process
// may each hold their own.
#pragma once

#include "platform/PortDetails.h"
#include "platform/PortHolders.h"
#include "platform/Registry.h"

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kv {

// The COM names the system knows: COM1 to COM10.
inline constexpr int FirstComPort = 1;
inline constexpr int LastComPort = 10;

// The registry key whose "COM<n>" string values map names to devices.
inline const std::wstring PortsKey = std::wstring(ProgramKey) + L"\\Ports";

// COM number to device path, as KVUPLOADER_COM<n> gives them.
using PortOverrides = std::map<int, std::string>;

// For main(): the non-empty KVUPLOADER_COM<n> values of this process's environment.
PortOverrides PortOverridesFromEnvironment();

// Where the automatic map looks; tests point these at fake folders.
struct PortScanRoots {
    std::filesystem::path DeviceFolder = "/dev";
    std::filesystem::path TtyClassFolder = "/sys/class/tty";
    std::filesystem::path ConsoleFile = KernelConsoleFile;
};

class PortMap {
public:
    // Maps no name.
    PortMap() = default;
    // Each name takes, first match wins: its override; its value in the registry's Ports key (when a
    // registry is given); else the next adapter that FindSerialAdapters lists and no earlier source
    // named, so that every adapter gets a name while names are left.
    PortMap(const PortOverrides& overrides, const Registry* stored, const PortScanRoots& roots = {});

    // The device path of COM<com>; empty when it has none.
    std::string DevicePath(int com) const;
    // Whether the name came from the adapter scan (not from an override or the registry).
    bool IsAutomatic(int com) const;
    // The name of the device at path (the first such name), if any.
    std::optional<int> ComForPath(const std::string& path) const;
    // Maps COM<com> to path for this value only (--device): never pinned.
    void MapForRun(int com, std::string path);
    // Pins an automatic name: records the adapter's stable path (its /dev/serial/by-id link, else its
    // device path) as "COM<com>" in the registry's Ports key, so that the name keeps meaning this adapter
    // when adapters are plugged in or out. Does nothing for other names. False when a write failed.
    bool Pin(Registry& registry, int com) const;
    // What is known of COM<com>'s device (empty when the name has none).
    PortDetails Details(int com) const;

private:
    struct Entry {
        std::string Path;
        bool Automatic = false;
    };
    const Entry* Find(int com) const;

    std::array<Entry, LastComPort - FirstComPort + 1> Entries;
    std::filesystem::path DeviceFolder = "/dev";
};

// The serial adapters present, in the order the automatic map names them: USB serial (ttyUSB*) devices,
// then ACM (ttyACM*) devices, each by number, then on-board ports (ttyS*) with a real UART behind them;
// never a kernel console. The UART type comes from the tty class folder in sysfs, or else from asking the
// port itself (TIOCGSERIAL, which changes nothing).
std::vector<std::string> FindSerialAdapters(const PortScanRoots& roots = {});

} // namespace kv
