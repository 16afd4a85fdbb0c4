/*
 * Collects what can be learnt about a serial port without opening it. It finds the canonical
 * device node and the matching links in the by-id and by-path folders, comparing them with
 * SameDevice. It then follows the path's links to its tty class entry and climbs sysfs from there
 * for the USB attributes. The text helpers turn a filled PortDetails into operator lines.
 */
#include "platform/PortDetails.h"

#include <cstdlib>
#include <fstream>
#include <string_view>
#include <sys/stat.h>
#include <utility>

namespace kv {

namespace {

namespace fs = std::filesystem;

// A sysfs attribute's first line; empty when the file is missing.
std::string Attribute(const fs::path& folder, const char* name) {
    std::ifstream file(folder / name);
    std::string value;
    // Only the first line is kept, so a trailing newline is dropped; an unreadable file leaves the
    // value empty.
    std::getline(file, value);
    return value;
}

// The link in folder that leads to the same device as path, the first by name when several do (a
// socket's "-usb-" link before its "-usbv2-" one); empty when none does.
std::string LinkIn(const fs::path& folder, const std::string& path) {
    std::string found;
    std::error_code error;
    // A folder that cannot be read yields no entries, so the result is empty. The cheap name
    // comparison runs before SameDevice, so links that cannot win are never stat'ed.
    for (const auto& link : fs::directory_iterator(folder, error))
        if ((found.empty() || link.path().string() < found) && SameDevice(link.path().string(), path))
            found = link.path().string();
    return found;
}

// The USB identities and latency timer of the port behind a tty class entry, read from sysfs: the entry's
// device is the port (where an FTDI adapter keeps latency_timer); above it lie the USB interface
// (bInterfaceNumber) and the USB device (idVendor and the texts).
void ReadUsbDetails(const fs::path& entry, PortDetails& details) {
    std::error_code error;
    // Resolves the class entry's device link to the real port folder in sysfs; without it there is
    // nothing to climb.
    fs::path port = fs::canonical(entry / "device", error);
    if (error)
        return;
    if (std::string latency = Attribute(port, "latency_timer"); !latency.empty())
        details.LatencyMs = std::atoi(latency.c_str());
    // Climbs one folder at a time up to the root, where has_relative_path turns false.
    for (fs::path folder = port; folder.has_relative_path(); folder = folder.parent_path()) {
        if (details.Interface.empty())
            details.Interface = Attribute(folder, "bInterfaceNumber");
        if (fs::exists(folder / "idVendor", error)) {
            details.Vendor = Attribute(folder, "idVendor");
            details.Product = Attribute(folder, "idProduct");
            details.Manufacturer = Attribute(folder, "manufacturer");
            details.Model = Attribute(folder, "product");
            details.Serial = Attribute(folder, "serial");
            // The first folder with idVendor is taken as the USB device; if none is found, Vendor
            // stays empty and IsUsb is false.
            return;
        }
    }
}

} // namespace

bool PortDetails::SameIdentity(const PortDetails& other) const {
    // Only a USB adapter can match, so two ports without a vendor id never count as the same
    // identity.
    return IsUsb() && Vendor == other.Vendor && Product == other.Product &&
           Manufacturer == other.Manufacturer && Model == other.Model && Serial == other.Serial &&
           Interface == other.Interface;
}

bool SameDevice(const std::string& first, const std::string& second) {
    struct stat one {
    }, two{};
    // When either path cannot be stat'ed, the paths are compared after resolving links as far as
    // they exist; a path that cannot be resolved is compared as given.
    if (stat(first.c_str(), &one) != 0 || stat(second.c_str(), &two) != 0) {
        auto resolved = [](const std::string& path) {
            std::error_code error;
            fs::path full = fs::weakly_canonical(path, error);
            return error ? fs::path(path) : full;
        };
        return resolved(first) == resolved(second);
    }
    // Two character-device nodes match by device number, so a by-id link and /dev/ttyUSB0 count as
    // one device.
    if (S_ISCHR(one.st_mode) && S_ISCHR(two.st_mode))
        return one.st_rdev == two.st_rdev;
    // Anything else must be the same file: the same filesystem and inode.
    return one.st_dev == two.st_dev && one.st_ino == two.st_ino;
}

std::optional<fs::path> TtyClassEntry(const std::string& path, const fs::path& ttyClassFolder) {
    std::error_code error;
    fs::path at = path;
    // At most 16 links are followed, which ends a chain that loops back on itself.
    for (int step = 0; step < 16; ++step) {
        fs::path entry = ttyClassFolder / at.filename();
        // A path ending in a slash has no file name and skips the lookup at that step.
        if (!at.filename().empty() && fs::exists(entry, error))
            return entry;
        if (!fs::is_symlink(at, error))
            return std::nullopt;
        fs::path target = fs::read_symlink(at, error);
        if (error)
            return std::nullopt;
        // A relative target is taken from the link's own folder: /dev/serial/by-id/x pointing to
        // ../../ttyUSB0 gives /dev/serial/by-id/../../ttyUSB0, whose name ttyUSB0 is then looked
        // up.
        at = target.is_absolute() ? target : at.parent_path() / target;
    }
    return std::nullopt;
}

std::string UsbText(const PortDetails& details) {
    // Both ids empty means not USB; if only one is known, the text still shows both, as in
    // "0403:".
    if (details.Vendor.empty() && details.Product.empty())
        return std::string();
    std::string text = details.Vendor + ":" + details.Product;
    // The optional parts are added in this fixed order, each with its label.
    const std::pair<const char*, const std::string*> parts[] = {
        {"maker", &details.Manufacturer}, {"model", &details.Model}, {"serial", &details.Serial}};
    for (const auto& [label, value] : parts)
        if (!value->empty())
            text += std::string(", ") + label + " " + *value;
    return text;
}

std::string ByIdWarning(const PortDetails& details) {
    if (!details.IsUsb())
        return std::string();
    // A missing serial number is checked first, so an adapter that has no serial and is also
    // shared gets this message.
    if (details.Serial.empty())
        return "no serial number: adapters of its type share one by-id name, so a pinned name follows "
               "its USB socket";
    if (details.ByIdShared)
        return "by-id name shared with another adapter, so a pinned name follows its USB socket";
    return std::string();
}

std::string SocketName(const std::string& linkName) {
    static constexpr std::string_view Second = "-usbv2-";
    std::string name = linkName;
    // Only the first "-usbv2-" is replaced, so "pci-0-usbv2-0:1:1.0-port0" becomes
    // "pci-0-usb-0:1:1.0-port0".
    if (const std::size_t at = name.find(Second); at != std::string::npos)
        name.replace(at, Second.size(), "-usb-");
    return name;
}

PortDetails ReadPortDetails(const std::string& path, const PortScanRoots& roots) {
    PortDetails details;
    std::error_code error;
    fs::path device = fs::canonical(path, error);
    // If the path cannot be resolved, it is kept as given.
    details.Device = error ? path : device.string();
    // The links are matched against the path as given, because SameDevice resolves it itself.
    details.ById = LinkIn(roots.DeviceFolder / "serial" / "by-id", path);
    details.ByPath = LinkIn(roots.DeviceFolder / "serial" / "by-path", path);
    // Without a tty class entry, the USB fields and LatencyMs stay empty.
    if (std::optional<fs::path> entry = TtyClassEntry(path, roots.TtyClassFolder))
        ReadUsbDetails(*entry, details);
    return details;
}

} // namespace kv
