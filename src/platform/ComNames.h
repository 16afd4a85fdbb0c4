// The device behind each COM name (COM1 to COM10), and the one-line reason a device could not be opened.
#pragma once

#include "platform/ComDevice.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kv {

class Registry;

// The device path for COM<portNumber>: KVUPLOADER_COM<n> in the environment; else the value "COM<n>" of
// [HKEY_CURRENT_USER\Software\KvUploader\Ports] in the registry (when one is given); else the n-th serial
// adapter FindSerialAdapters lists. Empty when there is none.
std::string ComDevicePath(int portNumber, const Registry* registry);

// The serial adapters present, in the order COM numbers take them: USB serial (ttyUSB*) devices, then
// ACM (ttyACM*) devices, each by number, then on-board ports (ttyS*) with a real UART behind them. The
// UART type comes from the tty class folder in sysfs, or else from asking the port itself (TIOCGSERIAL).
std::vector<std::string> FindSerialAdapters(const std::filesystem::path& deviceFolder = "/dev",
                                            const std::filesystem::path& ttyClassFolder = "/sys/class/tty");

// One line naming why the device at path could not be opened, with the system's text when there is one.
std::string DescribeOpenError(ComOpenError error, const std::string& path, const std::string& osText);

} // namespace kv
