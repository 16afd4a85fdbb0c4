// What is known of the adapter behind a device path: the device node, its lasting link in
// /dev/serial/by-id, and for USB adapters the identities udev reads from the USB device.
#pragma once

#include <filesystem>
#include <string>

namespace kv {

struct PortDetails {
    std::string Device; // the device node the path leads to (the path itself when it leads nowhere)
    std::string ById;   // its link in <device folder>/serial/by-id, empty when it has none
    // USB adapters only (empty otherwise): vendor and product ids as four hex digits, and the device's
    // own manufacturer, product and serial-number texts.
    std::string Vendor;
    std::string Product;
    std::string Manufacturer;
    std::string Model;
    std::string Serial;
};

// The link in <deviceFolder>/serial/by-id that leads to the same device as path; empty when none does.
std::string ByIdPath(const std::string& path, const std::filesystem::path& deviceFolder = "/dev");

// Whether two paths lead to the same device (or, for paths that are no device, the same file).
[[nodiscard]] bool SameDevice(const std::string& first, const std::string& second);

// The USB details in one line, e.g. "0403:6001, maker FTDI, model FT232R USB UART, serial A123" (parts the
// device does not report are left out); empty for a device that is not on USB.
std::string UsbText(const PortDetails& details);

// Reads the details without opening the device.
PortDetails ReadPortDetails(const std::string& path, const std::filesystem::path& deviceFolder = "/dev");

} // namespace kv
