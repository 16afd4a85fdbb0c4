// Watches a folder (e.g. /dev/serial/by-id) for devices that appear in it: a device node, or a symlink
// to one, created or moved there. Each appearance counts once, so a device that goes away and comes
// back appears again.
#pragma once

#include <string>
#include <vector>

namespace kv {

class DeviceWatch {
public:
    DeviceWatch() = default;
    ~DeviceWatch();
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

    // Starts watching; false with errno set when the folder cannot be watched.
    bool Start(const std::string& folder);
    // The descriptor to poll for readability; -1 before Start.
    int Handle() const { return Descriptor; }
    // The paths of the devices that appeared since the last call (call when Handle is readable).
    std::vector<std::string> TakeAppeared();

private:
    std::string Folder;
    int Descriptor = -1;
};

} // namespace kv
