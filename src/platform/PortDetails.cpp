#include "platform/PortDetails.h"

#include <libudev.h>
#include <memory>
#include <sys/stat.h>
#include <utility>

namespace kv {

namespace {

std::string Attribute(udev_device* device, const char* name) {
    const char* value = udev_device_get_sysattr_value(device, name);
    return value != nullptr ? value : "";
}

// The USB identities of a character device, read through udev from the USB device it hangs off.
void ReadUsbDetails(dev_t number, PortDetails& details) {
    std::unique_ptr<udev, decltype(&udev_unref)> context(udev_new(), udev_unref);
    if (!context)
        return;
    std::unique_ptr<udev_device, decltype(&udev_device_unref)> device(
        udev_device_new_from_devnum(context.get(), 'c', number), udev_device_unref);
    if (!device)
        return;
    // Owned by the child device; not released separately.
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device.get(), "usb", "usb_device");
    if (usb == nullptr)
        return;
    details.Vendor = Attribute(usb, "idVendor");
    details.Product = Attribute(usb, "idProduct");
    details.Manufacturer = Attribute(usb, "manufacturer");
    details.Model = Attribute(usb, "product");
    details.Serial = Attribute(usb, "serial");
}

} // namespace

bool SameDevice(const std::string& first, const std::string& second) {
    struct stat one {
    }, two{};
    if (stat(first.c_str(), &one) != 0 || stat(second.c_str(), &two) != 0) {
        auto resolved = [](const std::string& path) {
            std::error_code error;
            std::filesystem::path full = std::filesystem::weakly_canonical(path, error);
            return error ? std::filesystem::path(path) : full;
        };
        return resolved(first) == resolved(second);
    }
    if (S_ISCHR(one.st_mode) && S_ISCHR(two.st_mode))
        return one.st_rdev == two.st_rdev;
    return one.st_dev == two.st_dev && one.st_ino == two.st_ino;
}

std::string ByIdPath(const std::string& path, const std::filesystem::path& deviceFolder) {
    std::error_code error;
    for (const auto& link : std::filesystem::directory_iterator(deviceFolder / "serial" / "by-id", error))
        if (SameDevice(link.path().string(), path))
            return link.path().string();
    return std::string();
}

std::string UsbText(const PortDetails& details) {
    if (details.Vendor.empty() && details.Product.empty())
        return std::string();
    std::string text = details.Vendor + ":" + details.Product;
    const std::pair<const char*, const std::string*> parts[] = {
        {"maker", &details.Manufacturer}, {"model", &details.Model}, {"serial", &details.Serial}};
    for (const auto& [label, value] : parts)
        if (!value->empty())
            text += std::string(", ") + label + " " + *value;
    return text;
}

PortDetails ReadPortDetails(const std::string& path, const std::filesystem::path& deviceFolder) {
    PortDetails details;
    std::error_code error;
    std::filesystem::path device = std::filesystem::canonical(path, error);
    details.Device = error ? path : device.string();
    details.ById = ByIdPath(path, deviceFolder);
    struct stat status {};
    if (stat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode))
        ReadUsbDetails(status.st_rdev, details);
    return details;
}

} // namespace kv
