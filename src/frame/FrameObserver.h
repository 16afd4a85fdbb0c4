// How the window follows the main frame: its caption, the command states, and the modal dialogs that the
// frame asks it to run. An update run's news reaches a front end through the update view's observer.
#pragma once

#include <string>

namespace kv {

class CLinkSetupDlg;

class FrameObserver {
public:
    virtual ~FrameObserver() = default;
    virtual void OnCaptionChanged(const std::wstring& caption) = 0;
    // Connected or not: the enabled states of Connect, Stop, Setup and Update follow.
    virtual void OnConnectionChanged(bool connected) = 0;
    // Runs the link setup dialog modally (OK or Cancel).
    virtual void RunLinkSetup(CLinkSetupDlg& dialog) = 0;
    // Exit: the front end closes the window and ends its message loop.
    virtual void OnExitRequested() = 0;
};

} // namespace kv
