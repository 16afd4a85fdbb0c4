/*
 * Builds the window's start-up state in a fixed order: the profile first, then the port map over
 * the given overrides and the settings, then the firmware store loaded from the resolved folder
 * and bound to its checksum list. OpenWindow hands all of these to a MainWindow. Ports and
 * Firmware get placeholder values in the initializer list and are replaced in the body once the
 * profile has been read.
 */
#include "gui/WindowStartup.h"

#include "app/SettingsKey.h"
#include "update/FirmwareSums.h"
#include "update/SumsSignature.h"

#include <filesystem>

namespace kv {

PortOverrides OnlyDevices(PortOverrides devices) {
    // try_emplace keeps any device the caller gave. Given COM3, COM3 keeps its path, and every
    // other number in the range gets the missing path.
    for (int com = FirstComPort; com <= LastComPort; ++com)
        devices.try_emplace(com, "/nonexistent/tty");
    return devices;
}

WindowStartup::WindowStartup(Registry& settings, const PortOverrides& overrides,
                             const std::string& firmwareDir, const std::string& firmwareSums,
                             const std::string& firmwareSumsKey)
    : Settings(settings), App(settings), Ports(), Firmware(FirmwareStore::BuiltIn()) {
    App.InitProfile();
    Ports = PortMap(overrides, &Settings);
    const std::string folder = FirmwareFolderSetting(Settings, firmwareDir.c_str());
    Firmware = FirmwareStore::Load(folder);
    // A list that cannot be used (or a signing key with no list to check) refuses every run, with a box
    // that says why.
    const std::filesystem::path sums =
        FirmwareSumsPath(folder, FirmwareSumsSetting(Settings, firmwareSums.c_str()));
    const std::string key = FirmwareSumsKeySetting(Settings, firmwareSumsKey.c_str());
    if (!sums.empty())
        Firmware.RequireSums(LoadReleasedSums(sums, key));
    else if (!key.empty())
        Firmware.RequireSums(
            FirmwareSums::Unusable({}, "a signing key (" + key + ") is set, but no checksum list to check"));
}

std::unique_ptr<MainWindow> WindowStartup::OpenWindow(MessageLoop& loop, MessageBoxService& boxes,
                                                      FileDialogs& files, TraceLog* trace) {
    return std::make_unique<MainWindow>(App, Settings, Ports,
                                        WindowServices{loop, boxes, files, trace, Firmware});
}

} // namespace kv
