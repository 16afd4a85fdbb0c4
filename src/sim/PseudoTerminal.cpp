#include "sim/PseudoTerminal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace kv {

namespace {

struct SpeedName {
    speed_t Constant;
    unsigned Baud;
};

constexpr SpeedName Speeds[] = {{B0, 0},          {B50, 50},         {B75, 75},         {B110, 110},
                                {B134, 134},      {B150, 150},       {B200, 200},       {B300, 300},
                                {B600, 600},      {B1200, 1200},     {B1800, 1800},     {B2400, 2400},
                                {B4800, 4800},    {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
                                {B57600, 57600},  {B115200, 115200}, {B230400, 230400}, {B460800, 460800},
                                {B921600, 921600}};

std::string SystemError(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

unsigned BaudOf(unsigned speedConstant) {
    for (const SpeedName& speed : Speeds)
        if (speed.Constant == speedConstant)
            return speed.Baud;
    return 0;
}

PseudoTerminal::~PseudoTerminal() {
    Close();
}

bool PseudoTerminal::Open() {
    MasterFd.Reset(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!MasterFd.IsOpen()) {
        Failure = SystemError("posix_openpt");
        return false;
    }
    char name[128];
    if (grantpt(MasterFd.Get()) != 0 || unlockpt(MasterFd.Get()) != 0 ||
        ptsname_r(MasterFd.Get(), name, sizeof name) != 0) {
        Failure = SystemError("pseudo-terminal set-up");
        return false;
    }
    Slave = name;
    // Holding a slave descriptor keeps the master from seeing a hang-up whenever no one has the line open.
    // It is neither locked nor made exclusive: the uploader opens the port exclusively.
    SlaveFd.Reset(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!SlaveFd.IsOpen()) {
        Failure = SystemError(name);
        return false;
    }
    // Raw from the start, so nothing is echoed or translated before the uploader sets the line up. The
    // speed stays as the pseudo-terminal starts: an uploader that never sets 9600 is caught by the checks.
    termios settings{};
    tcgetattr(SlaveFd.Get(), &settings);
    const speed_t speed = cfgetospeed(&settings);
    cfmakeraw(&settings);
    cfsetspeed(&settings, speed);
    if (tcsetattr(SlaveFd.Get(), TCSANOW, &settings) != 0) {
        Failure = SystemError("tcsetattr");
        return false;
    }
    return true;
}

bool PseudoTerminal::Link(const std::filesystem::path& link) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(link, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_symlink(status)) {
        Failure = link.string() + ": exists and is not a symbolic link";
        return false;
    }
    // A new link under a temporary name, then renamed over the old one.
    // Hidden, as udev names its temporary links, so that a watcher of the folder takes only the final name.
    const std::filesystem::path fresh =
        link.parent_path() / (".#" + link.filename().string() + ".kvsim-" + std::to_string(getpid()));
    std::filesystem::remove(fresh, error);
    std::filesystem::create_symlink(Slave, fresh, error);
    if (!error)
        std::filesystem::rename(fresh, link, error);
    if (error) {
        Failure = link.string() + ": " + error.message();
        std::error_code ignored; // the temporary name may never have been made
        std::filesystem::remove(fresh, ignored);
        return false;
    }
    LinkPath = link;
    return true;
}

LineSettings PseudoTerminal::Settings() const {
    termios settings{};
    if (!MasterFd.IsOpen() || tcgetattr(MasterFd.Get(), &settings) != 0)
        return {};
    const bool eightNoneOne =
        (settings.c_cflag & CSIZE) == CS8 && (settings.c_cflag & (PARENB | CSTOPB)) == 0;
    return {BaudOf(cfgetospeed(&settings)), eightNoneOne};
}

void PseudoTerminal::CloseOwnSlave() {
    SlaveFd.Reset();
}

void PseudoTerminal::Close() {
    CloseOwnSlave();
    MasterFd.Reset();
    if (!LinkPath.empty()) {
        // Only our own link goes; someone may have pointed the name elsewhere meanwhile.
        std::error_code error;
        if (std::filesystem::read_symlink(LinkPath, error) == Slave)
            std::filesystem::remove(LinkPath, error);
        LinkPath.clear();
    }
}

} // namespace kv
