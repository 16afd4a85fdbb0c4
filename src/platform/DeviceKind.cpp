#include "platform/DeviceKind.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace kv {

bool IsPseudoTerminal(int descriptor) {
    struct stat status {};
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0 || !S_ISCHR(status.st_mode))
        return false;
    unsigned int major = ::major(status.st_rdev);
    return major >= 136 && major <= 143;
}

} // namespace kv
