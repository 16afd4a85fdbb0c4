// What the main frame needs of its active view (the update view) when it routes the receiver's replies.
#pragma once

#include <string>

namespace kv {

class ActiveView {
public:
    virtual ~ActiveView() = default;
    virtual void SetPartNumber(const std::wstring& partNumber) = 0;
    virtual void StartFirmware() = 0;
    virtual void SendNextBlock() = 0;
    virtual void OnUpdateFinished() = 0;
    // The block sent last was not acknowledged within the stall time.
    virtual void OnStalled() = 0;
    // The device went away while connected.
    virtual void OnPortLost(int portNumber) = 0;
};

} // namespace kv
