#include "platform/PortMap.h"

#include "platform/Registry.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kv {

namespace {

std::string ComName(int com) {
    return "COM" + std::to_string(com);
}

// The number after the prefix in names like ttyUSB12; nothing when the rest is not all digits.
std::optional<unsigned long> NumberAfter(const std::string& name, const std::string& prefix) {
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
    if (typeFile >> type)
        return type != PORT_UNKNOWN;
    int descriptor = ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    serial_struct info{};
    bool real = ioctl(descriptor, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    ::close(descriptor);
    return real;
}

} // namespace

PortOverrides PortOverridesFromEnvironment() {
    PortOverrides overrides;
    for (int com = FirstComPort; com <= LastComPort; ++com)
        if (const char* path = std::getenv(("KVUPLOADER_" + ComName(com)).c_str()); path && *path)
            overrides[com] = path;
    return overrides;
}

std::vector<std::string> FindSerialAdapters(const PortScanRoots& roots) {
    static const std::string Prefixes[] = {"ttyUSB", "ttyACM", "ttyS"};
    std::vector<std::pair<unsigned long, std::string>> found[std::size(Prefixes)];
    const std::vector<std::string> consoles = KernelConsoleNames(roots.ConsoleFile);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(roots.DeviceFolder, error)) {
        std::string name = entry.path().filename().string();
        for (std::size_t kind = 0; kind < std::size(Prefixes); ++kind) {
            std::optional<unsigned long> number = NumberAfter(name, Prefixes[kind]);
            if (!number || IsKernelConsole(entry.path().string(), consoles))
                continue;
            if (Prefixes[kind] == "ttyS" && !HasUart(entry.path(), roots.TtyClassFolder / name))
                continue;
            found[kind].emplace_back(*number, entry.path().string());
        }
    }
    std::vector<std::string> adapters;
    for (auto& kind : found) {
        std::sort(kind.begin(), kind.end());
        for (auto& [number, path] : kind)
            adapters.push_back(std::move(path));
    }
    return adapters;
}

PortMap::PortMap(const PortOverrides& overrides, const Registry* stored, const PortScanRoots& roots)
    : DeviceFolder(roots.DeviceFolder) {
    std::vector<std::string> named;
    for (int com = FirstComPort; com <= LastComPort; ++com) {
        Entry& entry = Entries[static_cast<std::size_t>(com - FirstComPort)];
        if (auto given = overrides.find(com); given != overrides.end() && !given->second.empty())
            entry.Path = given->second;
        else if (stored != nullptr)
            entry.Path = WideToAnsi(stored->ReadString(PortsKey, AnsiToWide(ComName(com))).value_or(L""));
        if (!entry.Path.empty())
            named.push_back(entry.Path);
    }
    // The names left go to the adapters that no override or stored value names, in the scan's order.
    std::vector<std::string> adapters = FindSerialAdapters(roots);
    auto next = adapters.begin();
    for (Entry& entry : Entries) {
        if (!entry.Path.empty())
            continue;
        next = std::find_if(next, adapters.end(), [&](const std::string& adapter) {
            return std::none_of(named.begin(), named.end(),
                                [&](const std::string& path) { return SameDevice(path, adapter); });
        });
        if (next == adapters.end())
            break;
        entry.Path = *next++;
        entry.Automatic = true;
    }
}

const PortMap::Entry* PortMap::Find(int com) const {
    if (com < FirstComPort || com > LastComPort)
        return nullptr;
    return &Entries[static_cast<std::size_t>(com - FirstComPort)];
}

std::string PortMap::DevicePath(int com) const {
    const Entry* entry = Find(com);
    return entry != nullptr ? entry->Path : std::string();
}

bool PortMap::IsAutomatic(int com) const {
    const Entry* entry = Find(com);
    return entry != nullptr && entry->Automatic;
}

std::optional<int> PortMap::ComForPath(const std::string& path) const {
    for (int com = FirstComPort; com <= LastComPort; ++com) {
        const std::string& mapped = Find(com)->Path;
        if (!mapped.empty() && SameDevice(mapped, path))
            return com;
    }
    return std::nullopt;
}

void PortMap::MapForRun(int com, std::string path) {
    if (Find(com) == nullptr)
        return;
    Entries[static_cast<std::size_t>(com - FirstComPort)] = {std::move(path), false};
}

bool PortMap::Pin(Registry& registry, int com) const {
    if (!IsAutomatic(com))
        return true;
    const std::string& device = Find(com)->Path;
    std::string stable = ByIdPath(device, DeviceFolder);
    return registry.WriteString(PortsKey, AnsiToWide(ComName(com)),
                                AnsiToWide(stable.empty() ? device : stable));
}

PortDetails PortMap::Details(int com) const {
    std::string path = DevicePath(com);
    return path.empty() ? PortDetails{} : ReadPortDetails(path, DeviceFolder);
}

} // namespace kv
