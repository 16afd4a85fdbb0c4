// Test doubles of the platform: message boxes that are recorded, and a clock that never waits.
#pragma once

#include "platform/Clock.h"
#include "platform/MessageBox.h"

#include <string>
#include <vector>

namespace kv::test {

struct RecordedBox {
    std::wstring Text;
    std::wstring Caption;
    BoxIcon Icon;
};

class RecordingBoxes final : public MessageBoxService {
public:
    void Show(const std::wstring& text, const std::wstring& caption, BoxIcon icon) override {
        Boxes.push_back({text, caption.empty() ? ApplicationTitle : caption, icon});
    }
    std::vector<RecordedBox> Boxes;
};

// Sleeping only moves the clock on, so the handshake's 100 ms delays cost no real time.
class ManualClock final : public Clock {
public:
    TimePoint Now() const override { return Current; }
    void Sleep(std::chrono::milliseconds duration) override { Current += duration; }
    void Advance(std::chrono::milliseconds duration) { Current += duration; }

private:
    TimePoint Current{};
};

} // namespace kv::test
