/*
 * Maps COM port numbers to serial device paths and puts open failures into words for the user.
 * ComDevicePath tries an environment variable, then a registry value, then the listing from
 * FindSerialAdapters. That listing scans a device folder for ttyUSB, ttyACM and ttyS names, parses
 * their numbers with NumberAfter, and keeps on-board ports only when HasUart finds a UART.
 * DescribeOpenError turns a ComOpenError and a path into one line.
 */
#include "platform/ComNames.h"

#include "platform/Registry.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <linux/serial.h>
#include <optional>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kv {

namespace {

constexpr const wchar_t* PortsKey = L"HKEY_CURRENT_USER\\Software\\KvUploader\\Ports";

// The number after the prefix in names like ttyUSB12; nothing when the rest is not all digits.
std::optional<unsigned long> NumberAfter(const std::string& name, const std::string& prefix) {
    // The suffix must be 1 to 6 characters, which keeps stoul within its range: ttyUSB12 gives 12,
    // while ttyUSB, ttyS1a or ttyUSB1234567 give nothing.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.size() > prefix.size() + 6)
        return std::nullopt;
    std::string digits = name.substr(prefix.size());
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoul(digits);
}

// Whether an on-board port has a UART behind it; most ttyS names exist whether or not it does.
bool HasUart(const std::filesystem::path& device, const std::filesystem::path& classEntry) {
    std::ifstream typeFile(classEntry / "type");
    int type = 0;
    // The sysfs type file answers without opening the device; only when it cannot be read is the
    // port opened and asked, and a port that cannot be opened is left out.
    if (typeFile >> type)
        return type != PORT_UNKNOWN;
    int descriptor = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    serial_struct info{};
    bool real = ioctl(descriptor, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    ::close(descriptor);
    return real;
}

} // namespace

std::vector<std::string> FindSerialAdapters(const std::filesystem::path& deviceFolder,
                                            const std::filesystem::path& ttyClassFolder) {
    static const std::string Prefixes[] = {"ttyUSB", "ttyACM", "ttyS"};
    // One list per prefix, so the kinds keep their order however the folder lists its entries.
    std::vector<std::pair<unsigned long, std::string>> found[std::size(Prefixes)];
    std::error_code error;
    // With the error_code overload, a missing or unreadable folder yields no entries instead of
    // throwing, so the listing is empty.
    for (const auto& entry : std::filesystem::directory_iterator(deviceFolder, error)) {
        std::string name = entry.path().filename().string();
        for (std::size_t kind = 0; kind < std::size(Prefixes); ++kind) {
            std::optional<unsigned long> number = NumberAfter(name, Prefixes[kind]);
            if (!number)
                continue;
            if (Prefixes[kind] == "ttyS" && !HasUart(entry.path(), ttyClassFolder / name))
                continue;
            found[kind].emplace_back(*number, entry.path().string());
        }
    }
    std::vector<std::string> adapters;
    for (auto& kind : found) {
        // Pairs sort by number first, so ttyUSB2 comes before ttyUSB10.
        std::sort(kind.begin(), kind.end());
        for (auto& [number, path] : kind)
            adapters.push_back(std::move(path));
    }
    return adapters;
}

std::string ComDevicePath(int portNumber, const Registry* registry) {
    std::string name = "COM" + std::to_string(portNumber);
    // An empty variable counts as unset and falls through to the registry.
    if (const char* mapped = std::getenv(("KVUPLOADER_" + name).c_str());
        mapped != nullptr && *mapped != '\0')
        return mapped;
    if (registry != nullptr) {
        std::optional<std::wstring> stored = registry->ReadString(PortsKey, AnsiToWide(name));
        if (stored && !stored->empty())
            return WideToAnsi(*stored);
    }
    std::vector<std::string> adapters = FindSerialAdapters();
    // Numbers start at 1: with adapters ttyUSB0 and ttyACM0, COM2 is ttyACM0, and COM3 or COM0
    // gives an empty path.
    if (portNumber < 1 || static_cast<std::size_t>(portNumber) > adapters.size())
        return std::string();
    return adapters[static_cast<std::size_t>(portNumber) - 1];
}

std::string DescribeOpenError(ComOpenError error, const std::string& path, const std::string& osText) {
    std::string reason;
    switch (error) {
    case ComOpenError::None:
        return std::string();
    case ComOpenError::Absent:
        // An empty path means no device was resolved for the port, so this hint replaces the
        // reason and osText is not shown.
        if (path.empty())
            return "no serial device found for this port (connect an adapter, or map the port with "
                   "KVUPLOADER_COM<n> or in the registry file)";
        reason = "no such device";
        break;
    case ComOpenError::Busy:
        reason = "in use by another program";
        break;
    case ComOpenError::Permission:
        reason = "no permission to open it; add your user to the dialout group "
                 "(sudo usermod -aG dialout $USER) and log in again";
        break;
    case ComOpenError::NotSerial:
        reason = "not a serial device";
        break;
    case ComOpenError::Other:
        reason = "cannot be opened";
        break;
    }
    std::string line = path + ": " + reason;
    if (!osText.empty())
        line += " (" + osText + ")";
    return line;
}

} // namespace kv
