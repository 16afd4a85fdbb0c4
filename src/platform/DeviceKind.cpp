/*
 * Tests an open descriptor's device number against the Unix 98 pseudo-terminal slave majors.
 */
#include "platform/DeviceKind.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace kv {

bool IsPtySlave(dev_t device) {
    unsigned int major = ::major(device);
    return major >= FirstPtySlaveMajor && major <= LastPtySlaveMajor;
}

bool IsPseudoTerminal(int descriptor) {
    struct stat status {};
    // A negative descriptor, a failed fstat or anything but a character device gives false before
    // the major is looked at.
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0 || !S_ISCHR(status.st_mode))
        return false;
    return IsPtySlave(status.st_rdev);
}

} // namespace kv
