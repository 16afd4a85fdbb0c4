/*
 * Drives a serial line through termios for the engine's COM calls. Open goes through OpenLine,
 * which takes the advisory lock and refuses a line another process uses. It then saves the line's
 * settings, switches the line to raw non-blocking mode and makes an eventfd that CancelWrites
 * signals; Close undoes these steps in reverse. The settings calls translate between Dcb fields
 * and termios flags, using the Speeds table for baud rates. Every failing call stores its errno
 * through Fail, for ErrorCode to read back. The write time-outs and that error are atomics because
 * the reader and writer threads use them while the window thread changes settings.
 */
#include "platform/ComDevice.h"

#include "platform/OsResult.h"
#include "platform/PortHolders.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/serial.h>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace kv {

namespace {

struct SpeedEntry {
    std::uint32_t Baud;
    speed_t Speed;
};

// Pairs each termios speed constant with its baud rate; SpeedOf and BaudOf search it in both
// directions, so a rate missing here can be neither set nor reported.
constexpr SpeedEntry Speeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// Linear search: 115200 gives B115200, while 115201 or any other rate outside the table gives
// nothing, which SetState turns into EINVAL.
std::optional<speed_t> SpeedOf(std::uint32_t baud) {
    for (const SpeedEntry& entry : Speeds)
        if (entry.Baud == baud)
            return entry.Speed;
    return std::nullopt;
}

// A speed outside the table, B0 included, comes back as 0.
std::uint32_t BaudOf(speed_t speed) {
    for (const SpeedEntry& entry : Speeds)
        if (entry.Speed == speed)
            return entry.Baud;
    return 0;
}

// Real serial ports deliver received bytes at once instead of after the driver's latency timer. True
// when this turned it on.
bool RequestLowLatency(int descriptor, bool on) {
    serial_struct info{};
    // Returns false when the driver has no serial info (a pseudo-terminal) or the flag is already
    // as asked; Close relies on that false to avoid clearing a flag this call did not set.
    if (ioctl(descriptor, TIOCGSERIAL, &info) != 0 || ((info.flags & ASYNC_LOW_LATENCY) != 0) == on)
        return false;
    // XOR flips the bit, which the check above has shown differs from on.
    info.flags ^= ASYNC_LOW_LATENCY;
    return ioctl(descriptor, TIOCSSERIAL, &info) == 0;
}

// A line opened without becoming our terminal, with the advisory lock taken; or why it was not.
struct OpenedLine {
    UniqueFd Descriptor;
    ComOpenError Error = ComOpenError::None;
    int ErrorCode = 0;
    std::string Holder;
};

OpenedLine OpenLine(const std::string& path) {
    // O_NONBLOCK keeps open from waiting on the modem lines and makes later reads and writes
    // return at once; O_NOCTTY keeps the line from becoming the controlling terminal.
    UniqueFd descriptor(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!descriptor.IsOpen()) {
        int error = errno;
        // Kept out by another program's exclusive open: name it when it can be seen.
        return {{}, ClassifyOpenFailure(error), error, error == EBUSY ? PortHolder(path) : std::string()};
    }
    if (!isatty(descriptor.Get()))
        return {{}, ComOpenError::NotSerial, ENOTTY, {}};
    // Opening and closing changes nothing on a terminal; another process's use of it still makes it busy.
    if (std::string holder = PortHolder(path); !holder.empty())
        return {{}, ComOpenError::Busy, EBUSY, holder};
    // TIOCEXCL keeps other programs out, but not root; the lock keeps out everyone who uses it.
    if (flock(descriptor.Get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        // Another holder of the lock shows as busy with EBUSY but no holder's name, since flock
        // does not say who holds it.
        return error == EWOULDBLOCK ? OpenedLine{{}, ComOpenError::Busy, EBUSY, {}}
                                    : OpenedLine{{}, ComOpenError::Other, error, {}};
    }
    return {std::move(descriptor), ComOpenError::None, 0, {}};
}

} // namespace

bool IsLineSpeed(std::uint32_t baud) {
    return SpeedOf(baud).has_value();
}

ComDevice::~ComDevice() {
    Close();
}

// Records the error and returns false, so callers can write return Fail(e) or ok || Fail(errno)
// and keep the engine's true/false result.
bool ComDevice::Fail(int error) {
    LastError.store(error);
    return false;
}

std::string ComDevice::ErrorText() const {
    return SystemText(LastError.load());
}

std::string ComDevice::OpenErrorDetail() const {
    // A busy line reports the holder's name, which may be empty, instead of the errno text.
    return OpenFailure == ComOpenError::Busy ? Holder : ErrorText();
}

bool ComDevice::Open(const std::string& path) {
    // Closing first means a second Open restores the previous line before it takes the new one.
    Close();
    OpenedLine line = OpenLine(path);
    OpenFailure = line.Error;
    Holder = line.Holder;
    // OpenFailure and Holder are kept even on failure, for OpenError and OpenErrorDetail to
    // report.
    if (!line.Descriptor.IsOpen())
        return Fail(line.ErrorCode);
    const int descriptor = line.Descriptor.Get();
    auto refuse = [&](ComOpenError why, int error) {
        OpenFailure = why;
        return Fail(error);
    };
    // The settings are saved before any change, so Close can put back what Open found; a node that
    // refuses tcgetattr is taken as no serial line.
    if (tcgetattr(descriptor, &SavedSettings) != 0)
        return refuse(ComOpenError::NotSerial, errno);
    termios settings = SavedSettings;
    cfmakeraw(&settings);
    // CLOCAL ignores the carrier line and CREAD enables the receiver, set on top of cfmakeraw.
    settings.c_cflag |= CLOCAL | CREAD;
    // VMIN and VTIME at 0 make a read return at once with whatever has arrived, even nothing.
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    // The eventfd is made before the line is changed, so its failure leaves the line's settings
    // untouched.
    UniqueFd cancel(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!cancel.IsOpen())
        return refuse(ComOpenError::Other, errno);
    if (tcsetattr(descriptor, TCSANOW, &settings) != 0)
        return refuse(ComOpenError::Other, errno);
    // Its result is not checked; the advisory lock from OpenLine is already held.
    ioctl(descriptor, TIOCEXCL);
    LowLatencyAsked = RequestLowLatency(descriptor, true);
    // The descriptors move into the members only after every step has succeeded, so any refusal
    // above leaves IsOpen false.
    Descriptor = std::move(line.Descriptor);
    CancelSignal = std::move(cancel);
    RtsControl = RTS_CONTROL_ENABLE;
    // Time-outs from an earlier open do not carry over: writes have no limit until SetTimeouts is
    // called.
    WriteMultiplier.store(0);
    WriteConstant.store(0);
    LastError.store(0);
    return true;
}

void ComDevice::Close() {
    if (Descriptor.IsOpen()) {
        const int descriptor = Descriptor.Get();
        // Low latency is turned off before the settings are restored, and only when Open turned it
        // on.
        if (LowLatencyAsked)
            RequestLowLatency(descriptor, false);
        // What has not left yet (a block of an interrupted run) is dropped, so that no byte goes out at the
        // restored speed. A run that ended normally has nothing left: its every block was acknowledged.
        tcflush(descriptor, TCOFLUSH);
        tcsetattr(descriptor, TCSANOW, &SavedSettings);
        ioctl(descriptor, TIOCNXCL);
        Descriptor.Reset();
    }
    CancelSignal.Reset();
}

bool ComDevice::SetTimeouts(const CommTimeouts& timeouts) {
    if (!IsOpen())
        return Fail(EBADF);
    // Only the write time-outs are kept; reads never wait, so the read fields have no effect.
    WriteMultiplier.store(timeouts.WriteTotalTimeoutMultiplier);
    WriteConstant.store(timeouts.WriteTotalTimeoutConstant);
    return true;
}

bool ComDevice::SetMask(std::uint32_t) {
    return IsOpen() || Fail(EBADF);
}

bool ComDevice::GetState(Dcb& dcb) {
    termios settings{};
    if (!IsOpen())
        return Fail(EBADF);
    if (tcgetattr(Descriptor.Get(), &settings) != 0)
        return Fail(errno);
    tcflag_t flags = settings.c_cflag;
    dcb.BaudRate = BaudOf(cfgetospeed(&settings));
    // CSIZE selects the data-bit field; any value other than CS5 to CS7 is reported as 8 bits.
    switch (flags & CSIZE) {
    case CS5:
        dcb.ByteSize = 5;
        break;
    case CS6:
        dcb.ByteSize = 6;
        break;
    case CS7:
        dcb.ByteSize = 7;
        break;
    default:
        dcb.ByteSize = 8;
        break;
    }
    // CMSPAR makes the parity fixed: with PARODD it is mark (3), without it space (4). For
    // example, PARENB|CMSPAR|PARODD gives 3, and PARENB alone gives 2 (even).
    if ((flags & PARENB) == 0)
        dcb.Parity = 0;
    else if ((flags & CMSPAR) != 0)
        dcb.Parity = (flags & PARODD) != 0 ? 3 : 4;
    else
        dcb.Parity = (flags & PARODD) != 0 ? 1 : 2;
    // CSTOPB means one and a half stop bits with 5 data bits and two otherwise, matching the Dcb
    // codes 1 and 2.
    dcb.StopBits = (flags & CSTOPB) == 0 ? 0 : dcb.ByteSize == 5 ? 1 : 2;
    int lines = 0;
    // Hardware flow control takes precedence; otherwise the RTS line's actual level is read.
    if ((flags & CRTSCTS) != 0)
        dcb.RtsControl = RTS_CONTROL_HANDSHAKE;
    else if (ioctl(Descriptor.Get(), TIOCMGET, &lines) == 0)
        dcb.RtsControl = (lines & TIOCM_RTS) != 0 ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    else
        dcb.RtsControl = RtsControl; // no modem lines (a pseudo-terminal): what was asked for
    return true;
}

bool ComDevice::SetState(const Dcb& dcb) {
    if (!IsOpen())
        return Fail(EBADF);
    std::optional<speed_t> speed = SpeedOf(dcb.BaudRate);
    static constexpr tcflag_t Sizes[] = {CS5, CS6, CS7, CS8};
    // StopBits 1 (one and a half) is allowed only with 5 data bits and 2 only with 6 to 8; for
    // example, ByteSize 8 with StopBits 1 is refused.
    bool stopBitsFit = dcb.StopBits == 0 || (dcb.StopBits == 1 && dcb.ByteSize == 5) ||
                       (dcb.StopBits == 2 && dcb.ByteSize != 5);
    // Everything is checked before the line is touched, so an invalid Dcb changes nothing; the
    // check also keeps ByteSize - 5 within Sizes.
    if (!speed || dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > 4 || !stopBitsFit ||
        dcb.RtsControl > RTS_CONTROL_HANDSHAKE)
        return Fail(EINVAL);
    termios settings{};
    if (tcgetattr(Descriptor.Get(), &settings) != 0)
        return Fail(errno);
    // Starting from the current flags keeps CLOCAL, CREAD and the other bits Open set; only the
    // fields a Dcb describes are cleared and rebuilt.
    tcflag_t flags = settings.c_cflag & ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    // ByteSize 7 gives Sizes[2], which is CS7.
    flags |= Sizes[dcb.ByteSize - 5];
    if (dcb.Parity != 0)
        flags |= PARENB | (dcb.Parity == 1 || dcb.Parity == 3 ? PARODD : 0) | (dcb.Parity >= 3 ? CMSPAR : 0);
    if (dcb.StopBits != 0)
        flags |= CSTOPB;
    if (dcb.RtsControl == RTS_CONTROL_HANDSHAKE)
        flags |= CRTSCTS;
    settings.c_cflag = flags;
    // Input and output always get the same speed.
    if (cfsetispeed(&settings, *speed) != 0 || cfsetospeed(&settings, *speed) != 0 ||
        tcsetattr(Descriptor.Get(), TCSANOW, &settings) != 0)
        return Fail(errno);
    // Pseudo-terminals have no modem lines; there the request is only remembered.
    int rts = TIOCM_RTS;
    // The ioctl results are not checked, so a line without modem lines still accepts the request;
    // handshake leaves RTS to the driver.
    if (dcb.RtsControl == RTS_CONTROL_ENABLE)
        ioctl(Descriptor.Get(), TIOCMBIS, &rts);
    else if (dcb.RtsControl == RTS_CONTROL_DISABLE)
        ioctl(Descriptor.Get(), TIOCMBIC, &rts);
    // Remembered for GetState, which reports it where the modem lines cannot be read.
    RtsControl = dcb.RtsControl;
    return true;
}

bool ComDevice::Purge(std::uint32_t flags) {
    if (!IsOpen())
        return Fail(EBADF);
    // Abort and clear flags both map to a flush. For example, PURGE_TXCLEAR | PURGE_RXABORT gives
    // TCIOFLUSH, and flags with neither direction succeed without a call.
    bool input = (flags & (PURGE_RXABORT | PURGE_RXCLEAR)) != 0;
    bool output = (flags & (PURGE_TXABORT | PURGE_TXCLEAR)) != 0;
    if (!input && !output)
        return true;
    int queue = input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH;
    return tcflush(Descriptor.Get(), queue) == 0 || Fail(errno);
}

bool ComDevice::ClearError(std::uint32_t* queuedBytes) {
    if (!IsOpen())
        return Fail(EBADF);
    int queued = 0;
    // FIONREAD counts the received bytes not yet read, and a negative count is reported as 0;
    // nothing else is cleared.
    if (ioctl(Descriptor.Get(), FIONREAD, &queued) != 0)
        return Fail(errno);
    if (queuedBytes != nullptr)
        *queuedBytes = static_cast<std::uint32_t>(std::max(queued, 0));
    return true;
}

IoResult ComDevice::Read(void* buffer, std::size_t count) {
    if (!IsOpen()) {
        Fail(EBADF);
        return {0, true};
    }
    for (;;) {
        // With VMIN 0 and O_NONBLOCK this does not block; a signal restarts it, and EAGAIN means
        // nothing has arrived.
        ssize_t got = ::read(Descriptor.Get(), buffer, count);
        if (got >= 0)
            return {static_cast<long>(got), false};
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN)
            return {0, false};
        Fail(errno);
        return {0, true};
    }
}

IoResult ComDevice::Write(const void* bytes, std::size_t count) {
    using namespace std::chrono;
    if (!IsOpen()) {
        Fail(EBADF);
        return {0, true};
    }
    const auto* next = static_cast<const std::uint8_t*>(bytes);
    std::uint64_t multiplier = WriteMultiplier.load();
    std::uint64_t constant = WriteConstant.load();
    // Both time-outs at 0 mean no limit: poll then waits with -1 until the line takes more or
    // CancelWrites is called.
    bool limited = multiplier != 0 || constant != 0;
    // The deadline is fixed once for the whole call: multiplier 2, constant 100 and 50 bytes allow
    // 200 ms.
    auto deadline = steady_clock::now() + milliseconds(multiplier * count + constant);
    std::size_t done = 0;
    bool failed = false;
    auto fail = [&](int error) {
        Fail(error);
        failed = true;
    };
    while (done < count && !failed) {
        // Writes the rest in a loop, since the terminal layer may take only part of it.
        ssize_t written = ::write(Descriptor.Get(), next + done, count - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes and EAGAIN both lead to the wait below.
        if (written < 0 && errno != EAGAIN) {
            fail(errno);
            break;
        }
        // The line is full: wait until it takes more, the time-out passes or the writes are cancelled.
        int wait = -1;
        if (limited) {
            // Rounded up, so a remainder of 0.4 ms waits 1 ms instead of polling with 0; INT_MAX
            // caps what poll accepts.
            auto left = ceil<milliseconds>(deadline - steady_clock::now()).count();
            if (left <= 0) {
                // A time-out and a cancel set LastError but not failed, so the caller sees a short
                // count, possibly 0, not a failed result.
                Fail(ETIMEDOUT);
                break;
            }
            wait = static_cast<int>(std::min<long long>(left, INT_MAX));
        }
        // The eventfd is not read here, so once CancelWrites has made it readable, every later
        // wait ends at once until the device is reopened.
        pollfd waits[] = {{Descriptor.Get(), POLLOUT, 0}, {CancelSignal.Get(), POLLIN, 0}};
        if (poll(waits, 2, wait) < 0) {
            // A signal only repeats the loop, with the wait recomputed from the same deadline.
            if (errno != EINTR)
                fail(errno);
        } else if (waits[1].revents != 0) {
            Fail(ECANCELED);
            break;
        } else if ((waits[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            fail(EIO);
        }
    }
    // Failed only when an error stopped the call before any byte went out; bytes already written
    // are still reported.
    return {static_cast<long>(done), failed && done == 0};
}

IoResult ComDevice::WriteNow(const void* bytes, std::size_t count) {
    if (!IsOpen()) {
        Fail(EBADF);
        return {0, true};
    }
    // One call takes all that the line has room for: the terminal layer hands bytes to the driver until it
    // takes no more.
    ssize_t written = 0;
    // Unlike Write, a partial write is returned as it is.
    do
        written = ::write(Descriptor.Get(), bytes, count);
    while (written < 0 && errno == EINTR);
    // A full line (EAGAIN) counts as 0 bytes and no failure.
    if (written >= 0 || errno == EAGAIN)
        return {written < 0 ? 0 : static_cast<long>(written), false};
    Fail(errno);
    return {0, true};
}

void ComDevice::CancelWrites() {
    std::uint64_t one = 1;
    // Adds 1 to the eventfd counter, which makes it readable; a write error is recorded but not
    // returned.
    if (CancelSignal.IsOpen() && ::write(CancelSignal.Get(), &one, sizeof one) < 0)
        Fail(errno);
}

bool ComDevice::SetBreak() {
    return LineControl(TIOCSBRK);
}

bool ComDevice::ClearBreak() {
    return LineControl(TIOCCBRK);
}

// TIOCSBRK starts sending a break and TIOCCBRK stops it.
bool ComDevice::LineControl(unsigned long request) {
    if (!IsOpen())
        return Fail(EBADF);
    return ioctl(Descriptor.Get(), request) == 0 || Fail(errno);
}

} // namespace kv
