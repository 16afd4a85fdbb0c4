#include "platform/PortHolders.h"

#include "platform/DeviceKind.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace kv {

namespace {

// The pseudo-terminal multiplexer (/dev/ptmx and /dev/pts/ptmx).
constexpr unsigned PtmxMajor = 5;
constexpr unsigned PtmxMinor = 2;

std::optional<dev_t> CharDevice(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || !S_ISCHR(status.st_mode))
        return std::nullopt;
    return status.st_rdev;
}

// The index of a pseudo-terminal slave (the n of /dev/pts/n); nothing for any other device.
std::optional<unsigned> PtyIndex(dev_t device) {
    if (!IsPtySlave(device))
        return std::nullopt;
    return (major(device) - FirstPtySlaveMajor) * 256 + minor(device);
}

// The slave index of a pseudo-terminal master descriptor, from its fdinfo.
std::optional<unsigned> MasterIndex(const std::string& fdInfo) {
    std::ifstream info(fdInfo);
    std::string key;
    unsigned index = 0;
    while (info >> key) {
        if (key == "tty-index:" && info >> index)
            return index;
    }
    return std::nullopt;
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr)
        return names;
    while (const dirent* entry = readdir(directory))
        if (entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
    closedir(directory);
    return names;
}

// Whether the process has the device open, not counting a process that holds the pseudo-terminal's master.
bool Holds(const std::string& processFolder, dev_t device) {
    std::optional<unsigned> ptyIndex = PtyIndex(device);
    bool holds = false;
    for (const std::string& fd : Entries(processFolder + "/fd")) {
        std::optional<dev_t> open = CharDevice(processFolder + "/fd/" + fd);
        if (!open)
            continue;
        if (*open == device)
            holds = true;
        else if (ptyIndex && major(*open) == PtmxMajor && minor(*open) == PtmxMinor &&
                 MasterIndex(processFolder + "/fdinfo/" + fd) == ptyIndex)
            return false;
    }
    return holds;
}

// The controlling terminal of this process, from field 7 of /proc/self/stat.
std::optional<dev_t> ControllingTerminal() {
    std::ifstream statFile("/proc/self/stat");
    std::string line;
    std::getline(statFile, line);
    std::size_t end = line.rfind(')'); // the program name may hold spaces and parentheses
    if (end == std::string::npos)
        return std::nullopt;
    std::istringstream fields(line.substr(end + 1));
    std::string state;
    long parent = 0, group = 0, session = 0;
    unsigned long terminal = 0;
    if (!(fields >> state >> parent >> group >> session >> terminal) || terminal == 0)
        return std::nullopt;
    return makedev((terminal >> 8) & 0xfff, (terminal & 0xff) | ((terminal >> 12) & 0xfff00));
}

std::string ProgramName(const std::string& processFolder) {
    std::ifstream comm(processFolder + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

} // namespace

std::vector<std::string> KernelConsoleNames(const std::filesystem::path& consoleFile) {
    std::ifstream consoles(consoleFile);
    std::vector<std::string> names;
    std::string name;
    while (consoles >> name)
        names.push_back(name);
    return names;
}

bool IsKernelConsole(const std::string& devicePath, const std::filesystem::path& consoleFile) {
    return IsKernelConsole(devicePath, KernelConsoleNames(consoleFile));
}

bool IsKernelConsole(const std::string& devicePath, const std::vector<std::string>& consoleNames) {
    std::error_code error;
    std::filesystem::path device = std::filesystem::weakly_canonical(devicePath, error);
    if (error)
        return false;
    return std::find(consoleNames.begin(), consoleNames.end(), device.filename().string()) !=
           consoleNames.end();
}

std::string PortHolder(const std::string& devicePath, const std::filesystem::path& consoleFile) {
    if (IsKernelConsole(devicePath, consoleFile))
        return "kernel console";
    std::optional<dev_t> device = CharDevice(devicePath);
    if (!device)
        return std::string();
    if (ControllingTerminal() == device)
        return "the terminal this program runs in";
    long self = getpid();
    long holder = 0;
    for (const std::string& name : Entries("/proc")) {
        char* end = nullptr;
        long pid = std::strtol(name.c_str(), &end, 10);
        if (*end != '\0' || pid <= 0 || pid == self || (holder != 0 && pid > holder))
            continue;
        if (Holds("/proc/" + name, *device))
            holder = pid;
    }
    if (holder == 0)
        return std::string();
    std::string folder = "/proc/" + std::to_string(holder);
    return "held by " + ProgramName(folder) + " (pid " + std::to_string(holder) + ")";
}

} // namespace kv
