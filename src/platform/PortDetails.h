// What is known of the adapter behind a device path: the device node, its lasting links in
// /dev/serial/by-id (the adapter's own name) and /dev/serial/by-path (the USB socket it is plugged into),
// and for USB adapters the identities and the latency timer that sysfs shows. Nothing here opens a device.
#pragma once

#include "platform/PortHolders.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kv {

// Where ports are looked for; tests point these at fake folders.
struct PortScanRoots {
    std::filesystem::path DeviceFolder = "/dev"; // with serial/by-id and serial/by-path
    std::filesystem::path TtyClassFolder = "/sys/class/tty";
    std::filesystem::path ConsoleFile = KernelConsoleFile;
};

struct PortDetails {
    std::string Device; // the device node the path leads to (the path itself when it leads nowhere)
    std::string ById;   // its link in <device folder>/serial/by-id, empty when it has none
    std::string ByPath; // its link in <device folder>/serial/by-path, empty when it has none
    // USB adapters only (empty otherwise): vendor and product ids as four hex digits, the device's own
    // manufacturer, product and serial-number texts, and the number of the interface the port is on.
    std::string Vendor;
    std::string Product;
    std::string Manufacturer;
    std::string Model;
    std::string Serial;
    std::string Interface;
    // The adapter's latency timer in milliseconds, for adapters that have one (FTDI).
    std::optional<int> LatencyMs;
    // Another adapter present has the same identities, so that both would get the same by-id name and
    // udev keeps the link of only one of them (set by PortMap, which knows the other adapters).
    bool ByIdShared = false;

    bool IsUsb() const { return !Vendor.empty(); }
    // Whether the by-id link names this adapter alone: it has a serial number, and no other adapter present
    // shares its identities.
    bool HasOwnById() const { return !ById.empty() && !Serial.empty() && !ByIdShared; }
    // Whether two adapters' by-id names are the same.
    bool SameIdentity(const PortDetails& other) const;
};

// Whether two paths lead to the same device (or, for paths that are no device, the same file).
[[nodiscard]] bool SameDevice(const std::string& first, const std::string& second);

// The device's entry in the tty class folder: the first name along the path's chain of links that has
// one (a by-id link leads to ttyUSB0, whose entry it is); nothing when no name has one.
std::optional<std::filesystem::path> TtyClassEntry(const std::string& path,
                                                   const std::filesystem::path& ttyClassFolder);

// The USB details in one line, e.g. "0403:6001, maker FTDI, model FT232R USB UART, serial A123" (parts the
// device does not report are left out); empty for a device that is not on USB.
std::string UsbText(const PortDetails& details);

// What is worth a warning about the adapter's by-id name, for the operator: "no serial number: ..." or
// "by-id name shared with another adapter: ..."; empty when its by-id name is its own, or it is not on USB.
std::string ByIdWarning(const PortDetails& details);

// The name of a USB socket from the name of one of its by-path links. udev (systemd 254 and later) makes
// two links for one socket, "...-usb-0:1:1.0-port0" and "...-usbv2-0:1:1.0-port0", in either order; both
// give the "-usb-" form, so a socket has one name whichever link exists yet.
std::string SocketName(const std::string& linkName);

// Reads the details without opening the device (ByIdShared stays false).
PortDetails ReadPortDetails(const std::string& path, const PortScanRoots& roots = {});

} // namespace kv
