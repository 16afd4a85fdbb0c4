// The window's start-up, the one the program, the window tests, the window benchmark and the screenshot
// driver all go through: the profile, then the port map and the firmware store from values given by the
// caller (the program reads them from its environment), then the window.
#pragma once

#include "app/TavelApp.h"
#include "gui/MainWindow.h"
#include "platform/PortMap.h"
#include "platform/Registry.h"
#include "update/FirmwareStore.h"

#include <memory>
#include <string>

namespace kv {

// For the window outside the program (tests, benchmark, screenshots): the given devices, and every other
// COM name mapped to a path that does not exist, so that none reaches a real serial port.
PortOverrides OnlyDevices(PortOverrides devices = {});

class WindowStartup {
public:
    // Reads the profile (language flag, recent files), maps the COM names (overrides first, then the
    // settings' Ports key and the adapters present) and loads the firmware of firmwareDir, else of the
    // folder the settings name, else the built-in firmware, bound to the released firmware's checksum list
    // (firmwareSums, else the settings' "FirmwareSums", else the folder's SHA256SUMS when it has one), taken
    // only when signed by firmwareSumsKey, else the settings' "FirmwareSumsKey", when either is given.
    WindowStartup(Registry& settings, const PortOverrides& overrides, const std::string& firmwareDir = {},
                  const std::string& firmwareSums = {}, const std::string& firmwareSumsKey = {});

    // The main window on these services, with the firmware loaded here.
    std::unique_ptr<MainWindow> OpenWindow(MessageLoop& loop, MessageBoxService& boxes, FileDialogs& files,
                                           TraceLog* trace = nullptr);

    Registry& Settings;
    CTavelApp App;
    PortMap Ports;
    FirmwareStore Firmware;
};

} // namespace kv
