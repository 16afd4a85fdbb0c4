// The device behind each COM name for one program: built once in main() from explicit inputs (the
// KVUPLOADER_COM<n> overrides that main() reads from its environment, the registry file's Ports key, and
// the serial adapters present), then handed to whoever opens ports. A value: runs that share a process
// may each hold their own. Building, probing and describing it opens no device.
#pragma once

#include "platform/PortDetails.h"
#include "platform/PortHolders.h"
#include "platform/PortProbe.h"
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

// "COM3" (in any case) gives 3; nothing for other text or a number outside COM1 to COM10.
std::optional<int> ParseComName(const std::string& text);
// A COM name or its number alone ("COM3" or "3") gives 3; nothing otherwise.
std::optional<int> ParsePortNumber(const std::string& text);
// "COM3" for 3.
std::string ComName(int com);

// What pinning a name did.
struct PinResult {
    bool Written = true; // false when the settings file could not be written
    std::string Stored;  // the path the name now stands for; empty when the name was not pinned
    // One line for the operator: which lasting name was taken and why; when the write failed, that and why.
    std::string Notice;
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
    // A device path given for a run (--port PATH): its own COM name when it has one, else the first
    // name that names nothing, mapped to it for this value only; nothing when every name is taken.
    std::optional<int> NameForPath(const std::string& path);
    // The device a station argument names: a path (a relative one made absolute against the working
    // folder), or the device of a COM name ("COM3"); nothing for a COM name without a device or other text.
    std::optional<std::string> DeviceOf(const std::string& given) const;
    // This map naming only COM<com> (automatic or not, as here): for a run that opens no other device.
    PortMap Only(int com) const;

    // Pins an automatic name, so that it keeps meaning this adapter when adapters are plugged in or out:
    // records as "COM<com>" in the registry's Ports key the adapter's /dev/serial/by-id link when that
    // names it alone (a USB serial number of its own, shared with no adapter present), else its
    // /dev/serial/by-path link (the USB socket it is plugged into), else its device path. Does nothing
    // for other names.
    PinResult Pin(Registry& registry, int com) const;
    // What is known of COM<com>'s device (empty when the name has none), ByIdShared included.
    PortDetails Details(int com) const;
    // Whether each name's device could be opened now (ProbePorts, nothing opened); index com - FirstComPort.
    // A name without a device is Absent with no detail.
    std::vector<ProbeResult> Probe() const;

private:
    struct Entry {
        std::string Path;
        bool Automatic = false;
    };
    const Entry* Find(int com) const;

    std::array<Entry, LastComPort - FirstComPort + 1> Entries;
    PortScanRoots Roots;
};

// The serial adapters present, in the order the automatic map names them: USB serial (ttyUSB*) devices,
// then ACM (ttyACM*) devices, each by number, then on-board ports (ttyS*) with a real UART behind them;
// never a kernel console. An on-board port counts when the tty class folder in sysfs gives it a UART type.
std::vector<std::string> FindSerialAdapters(const PortScanRoots& roots = {});

} // namespace kv
