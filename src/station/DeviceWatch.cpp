#include "station/DeviceWatch.h"

#include <cerrno>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

DeviceWatch::~DeviceWatch() {
    if (Descriptor >= 0)
        close(Descriptor);
}

bool DeviceWatch::Start(const std::string& folder) {
    Folder = folder;
    Descriptor = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (Descriptor < 0)
        return false;
    if (inotify_add_watch(Descriptor, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR) < 0) {
        int error = errno;
        close(Descriptor);
        Descriptor = -1;
        errno = error;
        return false;
    }
    return true;
}

std::vector<std::string> DeviceWatch::TakeAppeared() {
    std::vector<std::string> appeared;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        ssize_t length = read(Descriptor, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->len == 0)
                continue;
            std::string path = Folder + "/" + event->name;
            struct stat status {};
            // stat follows a symlink: only entries that are (or lead to) a character device count.
            if (stat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode))
                appeared.push_back(path);
        }
    }
    return appeared;
}

} // namespace kv
