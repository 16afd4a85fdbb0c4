// A test double of the platform: message boxes that are recorded, not shown.
#pragma once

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

} // namespace kv::test
