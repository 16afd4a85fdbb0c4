/*
 * Finds out who is using serial device nodes, for the operator. The kernel console and this
 * program's own terminal are named first. One walk over /proc then compares each process's open
 * character devices with the nodes. PortUsers also reads the advisory locks in /proc/locks. A
 * process that holds a pseudo-terminal's master is not counted as a user of its slave, and this
 * process itself is always skipped.
 */
#include "platform/PortHolders.h"

#include "platform/DeviceKind.h"

#include <algorithm>
#include <cstdio>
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

// Follows links; a missing path or anything but a character device gives nothing.
std::optional<struct stat> CharDevice(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || !S_ISCHR(status.st_mode))
        return std::nullopt;
    return status;
}

// The index of a pseudo-terminal slave (the n of /dev/pts/n); nothing for any other device.
std::optional<unsigned> PtyIndex(dev_t device) {
    if (!IsPtySlave(device))
        return std::nullopt;
    // Each slave major past the first adds 256 indexes: major 137, minor 4 gives 260.
    return (major(device) - FirstPtySlaveMajor) * 256 + minor(device);
}

// The slave index of a pseudo-terminal master descriptor, from its fdinfo.
std::optional<unsigned> MasterIndex(const std::string& fdInfo) {
    std::ifstream info(fdInfo);
    std::string key;
    unsigned index = 0;
    // Reads word by word until the key "tty-index:" is followed by a number; a missing file or key
    // gives nothing.
    while (info >> key) {
        if (key == "tty-index:" && info >> index)
            return index;
    }
    return std::nullopt;
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* directory = opendir(folder.c_str());
    // A folder that cannot be opened gives an empty list.
    if (directory == nullptr)
        return names;
    while (const dirent* entry = readdir(directory))
        if (entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
    closedir(directory);
    return names;
}

// The character devices a process has open, and the pseudo-terminals whose master it holds.
struct OpenDevices {
    std::vector<dev_t> Devices;
    std::vector<unsigned> Masters;
};

OpenDevices DevicesOf(const std::string& processFolder) {
    OpenDevices open;
    for (const std::string& fd : Entries(processFolder + "/fd")) {
        // Each descriptor link is stat'ed, so the device it leads to is what counts; links that
        // are no character device are skipped.
        std::optional<struct stat> device = CharDevice(processFolder + "/fd/" + fd);
        if (!device)
            continue;
        // A master descriptor is recorded only by its slave index, never as an open device.
        if (major(device->st_rdev) == PtmxMajor && minor(device->st_rdev) == PtmxMinor) {
            if (std::optional<unsigned> index = MasterIndex(processFolder + "/fdinfo/" + fd))
                open.Masters.push_back(*index);
        } else {
            open.Devices.push_back(device->st_rdev);
        }
    }
    return open;
}

// Whether the process has the device open, not counting a process that holds the pseudo-terminal's master.
bool Holds(const OpenDevices& open, dev_t device) {
    // The process must have the device itself open before its masters are considered.
    if (std::find(open.Devices.begin(), open.Devices.end(), device) == open.Devices.end())
        return false;
    std::optional<unsigned> ptyIndex = PtyIndex(device);
    // A device that is not a pseudo-terminal slave counts at once; a slave counts only when this
    // process does not also hold its master.
    return !ptyIndex || std::find(open.Masters.begin(), open.Masters.end(), *ptyIndex) == open.Masters.end();
}

// The process that holds each node's advisory lock (from /proc/locks), 0 for none.
std::vector<long> LockHolders(const std::vector<std::optional<struct stat>>& nodes) {
    // Every node starts at 0. A missing /proc/locks leaves all of them at 0, and a later matching
    // line overwrites an earlier one.
    std::vector<long> holders(nodes.size(), 0);
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        // "1: FLOCK  ADVISORY  WRITE 1234 00:1a:5 0 EOF"; lines with "->" are waiters, not holders.
        std::istringstream fields(line);
        std::string number, type, kind, mode, where;
        long pid = 0;
        // A waiter line carries "->" in the second field; it and any line missing a field are
        // skipped.
        if (!(fields >> number >> type >> kind >> mode >> pid >> where) || type == "->")
            continue;
        unsigned major = 0, minor = 0;
        unsigned long inode = 0;
        // The location is major:minor in hex, then the inode in decimal; a line that does not
        // parse is skipped.
        if (std::sscanf(where.c_str(), "%x:%x:%lu", &major, &minor, &inode) != 3)
            continue;
        // The lock is matched against the filesystem and inode of the node file, not the device it
        // stands for.
        for (std::size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i] && nodes[i]->st_ino == inode && ::major(nodes[i]->st_dev) == major &&
                ::minor(nodes[i]->st_dev) == minor)
                holders[i] = pid;
    }
    return holders;
}

// The controlling terminal of this process, from field 7 of /proc/self/stat.
std::optional<dev_t> ControllingTerminal() {
    std::ifstream statFile("/proc/self/stat");
    std::string line;
    std::getline(statFile, line);
    // The name is cut off at the last ')', so a ')' inside the name cannot shift the fields that
    // follow.
    std::size_t end = line.rfind(')'); // the program name may hold spaces and parentheses
    if (end == std::string::npos)
        return std::nullopt;
    std::istringstream fields(line.substr(end + 1));
    std::string state;
    long parent = 0, group = 0, session = 0;
    unsigned long terminal = 0;
    // A tty number of 0 means no controlling terminal.
    if (!(fields >> state >> parent >> group >> session >> terminal) || terminal == 0)
        return std::nullopt;
    // Decodes the tty number: the major is bits 8 to 19, and the minor is the low 8 bits plus bits
    // 20 to 31. /dev/pts/3 (136, 3) is stored as 34819 and decodes back to 136 and 3.
    return makedev((terminal >> 8) & 0xfff, (terminal & 0xff) | ((terminal >> 12) & 0xfff00));
}

std::string ProgramName(const std::string& processFolder) {
    std::ifstream comm(processFolder + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

std::string HolderText(long pid) {
    // Gives, for example, "held by minicom (pid 42)"; a process that has gone leaves the name
    // empty.
    return "held by " + ProgramName("/proc/" + std::to_string(pid)) + " (pid " + std::to_string(pid) + ")";
}

// What PortHolder and PortUsers share; withLocks adds the advisory locks.
std::vector<std::optional<std::string>> FindUsers(const std::vector<std::string>& devicePaths,
                                                  const std::filesystem::path& consoleFile, bool withLocks) {
    std::vector<std::optional<std::string>> users(devicePaths.size());
    std::vector<std::optional<struct stat>> nodes(devicePaths.size());
    // The console names and the terminal are read once for all paths.
    const std::vector<std::string> consoles = KernelConsoleNames(consoleFile);
    const std::optional<dev_t> terminal = ControllingTerminal();
    bool anyDevice = false;
    for (std::size_t i = 0; i < devicePaths.size(); ++i) {
        // A console path never gets a node, so the /proc walk and the lock check leave it alone.
        if (IsKernelConsole(devicePaths[i], consoles))
            users[i] = "kernel console";
        else if ((nodes[i] = CharDevice(devicePaths[i])) && terminal == nodes[i]->st_rdev)
            users[i] = "the terminal this program runs in";
        // Notes whether any node is still unexplained; if none is, /proc is never walked.
        anyDevice = anyDevice || (nodes[i] && !users[i]);
    }
    if (!anyDevice)
        return users;
    // One walk through /proc: the lowest process id holding each device.
    const long self = getpid();
    std::vector<long> holders(devicePaths.size(), 0);
    for (const std::string& name : Entries("/proc")) {
        char* end = nullptr;
        long pid = std::strtol(name.c_str(), &end, 10);
        // Only purely numeric entries are processes, and this program's own descriptors are never
        // counted.
        if (*end != '\0' || pid <= 0 || pid == self)
            continue;
        OpenDevices open = DevicesOf("/proc/" + name);
        for (std::size_t i = 0; i < devicePaths.size(); ++i)
            if (nodes[i] && (holders[i] == 0 || pid < holders[i]) && Holds(open, nodes[i]->st_rdev))
                holders[i] = pid;
    }
    // Without locks every node gets 0, so only open descriptors can name a holder.
    std::vector<long> lockers = withLocks ? LockHolders(nodes) : std::vector<long>(devicePaths.size(), 0);
    for (std::size_t i = 0; i < devicePaths.size(); ++i) {
        // Paths already named, and paths that are no character device, stay as they are (nothing,
        // for the latter).
        if (users[i] || !nodes[i])
            continue;
        // An open descriptor takes precedence over a lock.
        if (holders[i] != 0)
            users[i] = HolderText(holders[i]);
        else if (lockers[i] != 0)
            users[i] = lockers[i] == self ? std::string() : HolderText(lockers[i]);
    }
    return users;
}

} // namespace

std::vector<std::string> KernelConsoleNames(const std::filesystem::path& consoleFile) {
    std::ifstream consoles(consoleFile);
    std::vector<std::string> names;
    std::string name;
    // Each whitespace-separated word of the file is one console name; a missing file gives none.
    while (consoles >> name)
        names.push_back(name);
    return names;
}

bool IsKernelConsole(const std::string& devicePath, const std::filesystem::path& consoleFile) {
    return IsKernelConsole(devicePath, KernelConsoleNames(consoleFile));
}

bool IsKernelConsole(const std::string& devicePath, const std::vector<std::string>& consoleNames) {
    std::error_code error;
    // Resolves links, so a by-id link to the console device is caught: its final name, such as
    // ttyS0, is what is looked up.
    std::filesystem::path device = std::filesystem::weakly_canonical(devicePath, error);
    if (error)
        return false;
    return std::find(consoleNames.begin(), consoleNames.end(), device.filename().string()) !=
           consoleNames.end();
}

std::string PortHolder(const std::string& devicePath, const std::filesystem::path& consoleFile) {
    // One path and no locks; no user becomes an empty string.
    return FindUsers({devicePath}, consoleFile, false).front().value_or("");
}

std::vector<std::optional<std::string>> PortUsers(const std::vector<std::string>& devicePaths,
                                                  const std::filesystem::path& consoleFile) {
    // Locks are read as well, and each path keeps its own optional answer.
    return FindUsers(devicePaths, consoleFile, true);
}

} // namespace kv
