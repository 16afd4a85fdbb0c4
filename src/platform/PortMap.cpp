/*
 * Maps COM1 to COM10 onto device paths. The constructor fills each slot from an override, from the
 * registry's Ports key, or from the next adapter that FindSerialAdapters finds and nothing else
 * named. The lookups, Pin, Details and Probe then read that fixed array. Pin stores the most
 * lasting link for an automatic name. Roots travel with every copy, so Only and Details scan the
 * same folders.
 */
#include "platform/PortMap.h"

#include "platform/Registry.h"
#include "platform/Text.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <linux/serial.h>
#include <system_error>

namespace kv {

namespace {

// The number after the prefix in names like ttyUSB12; nothing when the rest is not all digits.
std::optional<unsigned long> NumberAfter(const std::string& name, const std::string& prefix) {
    // At most six digits are taken, so the number cannot overflow: "ttyUSB12" with prefix "ttyUSB"
    // gives 12, while "ttyUSB", "ttyUSB1a" and "ttyUSB1234567" give nothing.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.size() > prefix.size() + 6)
        return std::nullopt;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size();
    unsigned long number = 0;
    if (!std::all_of(first, last, [](char c) { return c >= '0' && c <= '9'; }) ||
        std::from_chars(first, last, number).ptr != last)
        return std::nullopt;
    return number;
}

// Whether an on-board port has a UART behind it; most ttyS names exist whether or not it does.
bool HasUart(const std::filesystem::path& classEntry) {
    std::ifstream typeFile(classEntry / "type");
    int type = 0;
    // A missing or unreadable type file counts as no UART, as does the PORT_UNKNOWN type.
    return typeFile >> type && type != PORT_UNKNOWN;
}

} // namespace

std::optional<int> ParseComName(const std::string& text) {
    if (text.size() < 4 || !EqualsIgnoringCase(AnsiToWide(text.substr(0, 3)), L"COM"))
        return std::nullopt;
    // The text's own first three characters serve as the prefix, so any case passes NumberAfter.
    // "com03" gives 3, while "COM0" and "COM11" fall outside the range.
    std::optional<unsigned long> number = NumberAfter(text, text.substr(0, 3));
    if (!number || *number < FirstComPort || *number > LastComPort)
        return std::nullopt;
    return static_cast<int>(*number);
}

std::optional<int> ParsePortNumber(const std::string& text) {
    // "3" fails as a COM name and is retried as "COM3".
    return ParseComName(text) ? ParseComName(text) : ParseComName("COM" + text);
}

std::string ComName(int com) {
    return "COM" + std::to_string(com);
}

PortOverrides PortOverridesFromEnvironment() {
    PortOverrides overrides;
    // An empty variable counts as unset, leaving that name to the registry or the scan.
    for (int com = FirstComPort; com <= LastComPort; ++com)
        if (const char* path = std::getenv(("KVUPLOADER_" + ComName(com)).c_str()); path && *path)
            overrides[com] = path;
    return overrides;
}

std::vector<std::string> FindSerialAdapters(const PortScanRoots& roots) {
    static const std::string Prefixes[] = {"ttyUSB", "ttyACM", "ttyS"};
    // Each prefix has its own list, pairing a match's number with its path so the sort below is
    // numeric: ttyUSB2 comes before ttyUSB10.
    std::vector<std::pair<unsigned long, std::string>> found[std::size(Prefixes)];
    const std::vector<std::string> consoles = KernelConsoleNames(roots.ConsoleFile);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(roots.DeviceFolder, error)) {
        std::string name = entry.path().filename().string();
        for (std::size_t kind = 0; kind < std::size(Prefixes); ++kind) {
            std::optional<unsigned long> number = NumberAfter(name, Prefixes[kind]);
            if (!number || IsKernelConsole(entry.path().string(), consoles))
                continue;
            // Only ttyS names need the sysfs check, since their nodes exist without hardware
            // behind them.
            if (Prefixes[kind] == "ttyS" && !HasUart(roots.TtyClassFolder / name))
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
    : Roots(roots) {
    std::vector<std::string> named;
    for (int com = FirstComPort; com <= LastComPort; ++com) {
        Entry& entry = Entries[static_cast<std::size_t>(com - FirstComPort)];
        if (auto given = overrides.find(com); given != overrides.end() && !given->second.empty())
            entry.Path = given->second;
        else if (stored != nullptr)
            entry.Path = WideToAnsi(stored->ReadString(PortsKey, AnsiToWide(ComName(com))).value_or(L""));
        // Every explicit path goes into named, so the scan cannot hand that device to a second
        // name.
        if (!entry.Path.empty())
            named.push_back(entry.Path);
    }
    // The names left go to the adapters that no override or stored value names, in the scan's order.
    std::vector<std::string> adapters = FindSerialAdapters(roots);
    auto next = adapters.begin();
    for (Entry& entry : Entries) {
        if (!entry.Path.empty())
            continue;
        // next only moves forward, so each adapter serves one name at most. With COM1 overridden
        // to /dev/ttyUSB1 and adapters ttyUSB0, ttyUSB1 and ttyACM0, COM2 gets ttyUSB0, COM3 gets
        // ttyACM0, and later names stay empty.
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
        // com stays in range, so Find never returns null here; the lowest matching name wins.
        const std::string& mapped = Find(com)->Path;
        if (!mapped.empty() && SameDevice(mapped, path))
            return com;
    }
    return std::nullopt;
}

void PortMap::MapForRun(int com, std::string path) {
    if (Find(com) == nullptr)
        return;
    // Automatic is cleared, so Pin never stores a device mapped this way.
    Entries[static_cast<std::size_t>(com - FirstComPort)] = {std::move(path), false};
}

std::optional<int> PortMap::NameForPath(const std::string& path) {
    std::optional<int> com = ComForPath(path);
    for (int n = FirstComPort; !com && n <= LastComPort; ++n)
        if (DevicePath(n).empty())
            com = n;
    if (com)
        MapForRun(*com, path);
    return com;
}

std::optional<std::string> PortMap::DeviceOf(const std::string& given) const {
    // Text with a slash is taken as a path and made absolute without checking that it exists.
    if (given.find('/') != std::string::npos)
        return std::filesystem::absolute(given).string();
    // COM names are tried before the working folder, so a file there named COM3 is read as the
    // name COM3.
    if (std::optional<int> com = ParseComName(given))
        return DevicePath(*com).empty() ? std::nullopt : std::optional(DevicePath(*com));
    // A name in the working folder (`cd /dev; station ttyUSB0`).
    std::error_code error;
    if (!given.empty() && std::filesystem::exists(given, error))
        return std::filesystem::absolute(given).string();
    return std::nullopt;
}

PortMap PortMap::Only(int com) const {
    // Roots are copied so that Details and Probe on the result look at the same folders.
    PortMap only;
    only.Roots = Roots;
    if (const Entry* entry = Find(com))
        only.Entries[static_cast<std::size_t>(com - FirstComPort)] = *entry;
    return only;
}

PinResult PortMap::Pin(Registry& registry, int com) const {
    // Out-of-range, empty or non-automatic names get the default result: Written true, Stored
    // empty.
    if (!IsAutomatic(com))
        return {};
    const std::string name = ComName(com);
    const std::string& device = Find(com)->Path;
    PortDetails details = Details(com);
    PinResult result;
    if (details.HasOwnById()) {
        result.Stored = details.ById;
        result.Notice = name + " now stands for this adapter wherever it is plugged in: " + details.ById +
                        " (its own serial number)";
    } else if (!details.ByPath.empty()) {
        // The checks run in order, so a non-USB port is reported as such whatever else holds.
        std::string why = !details.IsUsb()         ? "it is no USB adapter"
                          : details.Serial.empty() ? "the adapter has no serial number of its own"
                          : details.ByIdShared     ? "its by-id name is shared with another adapter"
                                                   : "it has no by-id link";
        result.Stored = details.ByPath;
        result.Notice = name + " now stands for the USB socket " + details.ByPath +
                        ", whichever adapter is plugged into it (" + why + ")";
    } else {
        result.Stored = device;
        result.Notice = name + " now stands for " + device +
                        " until adapters are renumbered (it has no lasting by-id or by-path link)";
    }
    // A settings file that cannot be saved takes the value into memory: the pin then lasts this run only.
    result.Written = registry.WriteString(PortsKey, AnsiToWide(name), AnsiToWide(result.Stored)) &&
                     registry.InMemoryReason().empty();
    // The error replaces the notice, while Stored keeps the chosen path.
    if (!result.Written)
        result.Notice = "could not keep " + name + " for this adapter in the settings file " +
                        registry.Path().string() + " (" + registry.InMemoryReason() + ")";
    return result;
}

PortDetails PortMap::Details(int com) const {
    std::string path = DevicePath(com);
    if (path.empty())
        return PortDetails{};
    PortDetails details = ReadPortDetails(path, Roots);
    // Any other adapter present with the same identity marks by-id as shared, so Pin does not take
    // it. This rescans the device folder on every call.
    if (details.IsUsb())
        for (const std::string& adapter : FindSerialAdapters(Roots))
            if (!SameDevice(adapter, path) && ReadPortDetails(adapter, Roots).SameIdentity(details))
                details.ByIdShared = true;
    return details;
}

std::vector<ProbeResult> PortMap::Probe() const {
    std::vector<std::string> paths;
    for (const Entry& entry : Entries)
        if (!entry.Path.empty())
            paths.push_back(entry.Path);
    // One call for all mapped paths walks /proc once. ProbePorts answers each path in order, so
    // next pairs each result back to its slot, and unmapped slots keep Absent.
    std::vector<ProbeResult> found = ProbePorts(paths, Roots.TtyClassFolder, Roots.ConsoleFile);
    std::vector<ProbeResult> results(Entries.size(), ProbeResult{ComOpenError::Absent, {}});
    auto next = found.begin();
    for (std::size_t i = 0; i < Entries.size(); ++i)
        if (!Entries[i].Path.empty())
            results[i] = *next++;
    return results;
}

} // namespace kv
