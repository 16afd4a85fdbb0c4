#include "station/DeviceWatch.h"

#include "platform/PortProbe.h"

#include <cerrno>
#include <filesystem>
#include <sys/inotify.h>
#include <utility>

namespace kv {

namespace {

// udev makes its links under a hidden temporary name (".#...") and renames them into place, as kvsim's
// --link does: such a name is never a unit, the renamed one is.
bool IsTemporary(const std::string& name) {
    return name.starts_with('.');
}

// Only a serial port is a unit: a terminal with a port behind it, as the port probe tells (pseudo-
// terminals count, as kvsim's do). /dev/null, /dev/tty or a file linked into the folder is none; a port
// that is busy or may not be opened is one, and its unit says why it cannot be updated.
bool IsSerialPort(const std::string& path) {
    ComOpenError error = ProbePort(path).Error;
    return error != ComOpenError::NotSerial && error != ComOpenError::Absent;
}

constexpr std::uint32_t FolderEvents =
    IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t ParentEvents = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

} // namespace

OsResult DeviceWatch::Start(const std::string& folder) {
    Folder = folder;
    Descriptor.Reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!Descriptor.IsOpen())
        return OsResult::Failed("inotify_init1");
    const OsResult armed = Arm(Pending);
    // A folder there from the start holds the devices plugged in before: they are no new appearances.
    Pending.Present = std::exchange(Pending.Appeared, {});
    Pending.Notices.clear();
    if (FolderWatch < 0)
        Pending.Notices.push_back("waiting for " + Folder + " to appear");
    return armed;
}

OsResult DeviceWatch::Arm(Events& events) {
    const bool wasWatching = FolderWatch >= 0;
    OsResult watched;
    for (int* watch : {&FolderWatch, &ParentWatch})
        if (*watch >= 0)
            inotify_rm_watch(Descriptor.Get(), std::exchange(*watch, -1));
    for (;;) {
        FolderWatch = inotify_add_watch(Descriptor.Get(), Folder.c_str(), FolderEvents);
        if (FolderWatch >= 0)
            break;
        if (ParentWatch >= 0)
            inotify_rm_watch(Descriptor.Get(), std::exchange(ParentWatch, -1));
        std::filesystem::path parent = std::filesystem::absolute(Folder);
        do {
            parent = parent.parent_path();
            ParentWatch = inotify_add_watch(Descriptor.Get(), parent.c_str(), ParentEvents);
        } while (ParentWatch < 0 && parent.has_relative_path());
        if (ParentWatch < 0)
            watched = OsResult::Failed("inotify_add_watch");
        // The folder may have appeared before its parent was watched: look again before waiting.
        if (ParentWatch < 0 || !std::filesystem::is_directory(Folder))
            break;
    }
    if (FolderWatch >= 0 && !wasWatching) {
        events.Notices.push_back(Folder + " appeared; watching it");
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(Folder, error))
            if (!IsTemporary(entry.path().filename().string()))
                Classify(entry.path().string(), events);
    } else if (FolderWatch < 0 && wasWatching) {
        events.Notices.push_back("waiting for " + Folder + " to appear");
    }
    return FolderWatch >= 0 ? OsResult{} : watched;
}

void DeviceWatch::Classify(const std::string& path, Events& events) {
    if (IsSerialPort(path))
        events.Appeared.push_back(path);
    else
        events.Notices.push_back(path + " is not a serial port; skipped");
}

DeviceWatch::Events DeviceWatch::Take() {
    Events events = std::move(Pending);
    Pending = {};
    bool rearm = false;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        ssize_t length = read(Descriptor.Get(), buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->wd == ParentWatch) {
                rearm = true;
            } else if (event->wd == FolderWatch) {
                if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))
                    rearm = true;
                else if (event->len == 0)
                    continue;
                else if (std::string path = Folder + "/" + event->name;
                         event->mask & (IN_CREATE | IN_MOVED_TO)) {
                    if (!IsTemporary(event->name))
                        Classify(path, events);
                } else if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
                    events.Removed.push_back(path);
                }
            }
        }
    }
    if (rearm)
        if (const OsResult armed = Arm(events); !armed)
            events.Notices.push_back("cannot watch " + Folder +
                                     " nor a folder above it any more: " + armed.Reason());
    return events;
}

} // namespace kv
