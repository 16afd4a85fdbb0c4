/*
 * Turns a ComOpenError and the system's detail text into an operator line. Each phrase is looked
 * up through LocalText and converted with WideToAnsi, and DescribeOpenError puts the path in front
 * of OpenErrorReason's text.
 */
#include "platform/OpenErrorText.h"

#include "platform/Text.h"

namespace kv {

std::string OpenErrorReason(ComOpenError error, const std::string& detail) {
    std::wstring reason;
    switch (error) {
    case ComOpenError::None:
        return std::string();
    case ComOpenError::Busy:
        // For Busy the detail is the holder itself, placed after "busy: " with no parentheses,
        // unlike every other reason.
        return detail.empty() ? WideToAnsi(LocalText("kv::CoreTexts", "busy: in use by another program"))
                              : WideToAnsi(LocalText("kv::CoreTexts", "busy: ")) + detail;
    case ComOpenError::Absent:
        reason = LocalText("kv::CoreTexts", "no such device");
        break;
    case ComOpenError::Permission:
        reason = LocalText("kv::CoreTexts", "no permission to open it; add your user to the dialout group "
                                            "(sudo usermod -aG dialout $USER) and log in again");
        break;
    case ComOpenError::NotSerial:
        reason = LocalText("kv::CoreTexts", "not a serial device");
        break;
    case ComOpenError::Other:
        reason = LocalText("kv::CoreTexts", "cannot be opened");
        break;
    }
    // In the untranslated text, Absent with the detail "No such file or directory" gives "no such
    // device (No such file or directory)".
    return detail.empty() ? WideToAnsi(reason) : WideToAnsi(reason) + " (" + detail + ")";
}

std::string DescribeOpenError(ComOpenError error, const std::string& path, const std::string& detail) {
    if (error == ComOpenError::None)
        return std::string();
    // An empty path gives this one fixed line, whatever the error and detail are.
    if (path.empty())
        return WideToAnsi(LocalText("kv::CoreTexts",
                                    "no serial device found for this port (connect an adapter, or map the "
                                    "port with KVUPLOADER_COM<n> or in the registry file)"));
    // For example, "/dev/ttyUSB0: busy: held by minicom (pid 42)" when the detail is that holder
    // text.
    return path + ": " + OpenErrorReason(error, detail);
}

} // namespace kv
