#include "gui/WindowStartup.h"

#include "app/SettingsKey.h"

namespace kv {

PortOverrides OnlyDevices(PortOverrides devices) {
    for (int com = FirstComPort; com <= LastComPort; ++com)
        devices.try_emplace(com, "/nonexistent/tty");
    return devices;
}

WindowStartup::WindowStartup(Registry& settings, const PortOverrides& overrides,
                             const std::string& firmwareDir)
    : Settings(settings), App(settings), Ports(), Firmware(FirmwareStore::BuiltIn()) {
    App.InitProfile();
    Ports = PortMap(overrides, &Settings);
    Firmware = FirmwareStore::Load(FirmwareFolderSetting(Settings, firmwareDir.c_str()));
}

std::unique_ptr<MainWindow> WindowStartup::OpenWindow(MessageLoop& loop, MessageBoxService& boxes,
                                                      FileDialogs& files, TraceLog* trace) {
    return std::make_unique<MainWindow>(App, Settings, Ports,
                                        WindowServices{loop, boxes, files, trace, Firmware});
}

} // namespace kv
