// Watches a folder (e.g. /dev/serial/by-path) for serial ports that appear in it: a device node, or a
// symlink to one, created or moved there; any other entry is skipped with a notice naming it. Each appearance
// counts once, so a device that goes away and comes back appears again. udev makes /dev/serial/by-* with the
// first adapter and removes it with the last, so a folder that does not exist (yet, or any more) is waited
// for: its nearest existing parent is watched until it is there, and the devices it holds then appear.
#pragma once

#include "platform/OsResult.h"
#include "platform/UniqueFd.h"

#include <string>
#include <vector>

namespace kv {

class DeviceWatch {
public:
    struct Events {
        std::vector<std::string> Appeared; // paths of devices
        // Start's: the devices in the folder when it was first watched, plugged in before; no appearances
        std::vector<std::string> Present;
        std::vector<std::string> Removed; // paths of entries that left the folder
        // "waiting for DIR to appear", "DIR appeared; watching it", "PATH is not a serial port; skipped"
        std::vector<std::string> Notices;
    };

    // Starts watching; a failure when the system gives no watch at all.
    OsResult Start(const std::string& folder);
    // The descriptor to poll for readability; -1 before Start.
    int Handle() const { return Descriptor.Get(); }
    // What happened since the last call (call when Handle is readable; Start's notice comes first).
    Events Take();

private:
    // An entry that appeared: a serial port is an appearance, anything else a notice naming it.
    static void Classify(const std::string& path, Events& events);
    // Watches the folder, or else its nearest existing parent; adds the notice and, when the folder is
    // watched anew, the devices already in it. A failure when neither can be watched.
    OsResult Arm(Events& events);

    std::string Folder;
    UniqueFd Descriptor;
    int FolderWatch = -1; // inotify watch descriptors; -1 when not watched
    int ParentWatch = -1;
    Events Pending; // Start's
};

} // namespace kv
