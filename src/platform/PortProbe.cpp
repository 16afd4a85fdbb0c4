#include "platform/PortProbe.h"

#include "platform/DeviceKind.h"
#include "platform/OsResult.h"
#include "platform/PortDetails.h"

#include <fcntl.h>
#include <fstream>
#include <linux/serial.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

// Whether the kernel has a port behind a character device, from its entry in the tty class folder:
// None when it has, Absent for an on-board port name without a UART, NotSerial for a device that is no
// port (no entry, or no device behind the entry). Pseudo-terminals have no entry and are ports.
ComOpenError KernelPort(const std::string& path, dev_t device, const std::filesystem::path& ttyClassFolder) {
    if (IsPtySlave(device))
        return ComOpenError::None;
    std::optional<std::filesystem::path> entry = TtyClassEntry(path, ttyClassFolder);
    std::error_code error;
    if (!entry || !std::filesystem::exists(*entry / "device", error))
        return ComOpenError::NotSerial;
    std::ifstream typeFile(*entry / "type");
    int type = 0;
    if (typeFile >> type && type == PORT_UNKNOWN)
        return ComOpenError::Absent;
    return ComOpenError::None;
}

} // namespace

std::vector<ProbeResult> ProbePorts(const std::vector<std::string>& paths,
                                    const std::filesystem::path& ttyClassFolder,
                                    const std::filesystem::path& consoleFile) {
    std::vector<ProbeResult> results(paths.size());
    std::vector<std::string> present;
    std::vector<std::size_t> presentIndex;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        auto fail = [&](ComOpenError why, int error) { results[i] = {why, SystemText(error)}; };
        struct stat status {};
        if (stat(paths[i].c_str(), &status) != 0)
            fail(ClassifyOpenFailure(errno), errno);
        else if (!S_ISCHR(status.st_mode))
            fail(ComOpenError::NotSerial, ENOTTY);
        else if (ComOpenError kernel = KernelPort(paths[i], status.st_rdev, ttyClassFolder);
                 kernel != ComOpenError::None)
            fail(kernel, kernel == ComOpenError::Absent ? ENODEV : ENOTTY);
        else if (faccessat(AT_FDCWD, paths[i].c_str(), R_OK | W_OK, AT_EACCESS) != 0)
            fail(ClassifyOpenFailure(errno), errno);
        else {
            present.push_back(paths[i]);
            presentIndex.push_back(i);
        }
    }
    std::vector<std::optional<std::string>> users = PortUsers(present, consoleFile);
    for (std::size_t n = 0; n < present.size(); ++n)
        if (users[n])
            results[presentIndex[n]] = {ComOpenError::Busy, *users[n]};
    return results;
}

ProbeResult ProbePort(const std::string& path) {
    return ProbePorts({path}).front();
}

} // namespace kv
