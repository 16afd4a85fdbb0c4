// How a front end (the Qt window, the command line) follows the main frame: captions, command states,
// the end of an update run, a lost port, and the modal dialogs that the frame asks it to run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kv {

class CLinkSetupDlg;

class FrameObserver {
public:
    virtual ~FrameObserver() = default;
    virtual void OnCaptionChanged(const std::wstring& caption) = 0;
    // Connected or not: the enabled states of Connect, Stop, Setup and Update follow.
    virtual void OnConnectionChanged(bool connected) = 0;
    // The run reached "Completed!".
    virtual void OnRunCompleted() = 0;
    // The receiver named a part number for which no firmware is built in.
    virtual void OnRunRejected(const std::wstring& partNumber) = 0;
    // The device went away while connected; the run has stopped and the message list says so. `address`
    // is the block that was under way, if any. The frame stays connected until Stop.
    virtual void OnPortLost(int portNumber, std::optional<std::uint32_t> address) = 0;
    // A sent block was not acknowledged within the stall time; the run has stopped and the message list
    // says so. `address` is the block's address as the address line showed it.
    virtual void OnRunStalled(std::uint32_t /*address*/, int /*seconds*/) {}
    // The run ended before its first block because its firmware cannot be used (a missing or damaged file,
    // or test images on a device that is not a pseudo-terminal); `reason` is the box's text.
    virtual void OnRunRefused(const std::wstring& /*reason*/) {}
    // Runs the link setup dialog modally (OK or Cancel).
    virtual void RunLinkSetup(CLinkSetupDlg& dialog) = 0;
    // Exit: the front end closes the window and ends its message loop.
    virtual void OnExitRequested() = 0;
};

} // namespace kv
