// Message boxes that also go into the traffic trace, as "box <caption>: <text>" lines.
#pragma once

#include "platform/MessageBox.h"
#include "platform/TraceLog.h"

namespace kv {

class TracedMessageBoxes final : public MessageBoxService {
public:
    TracedMessageBoxes(MessageBoxService& inner, TraceLog& trace) : Inner(inner), Trace(trace) {}
    void Show(const std::wstring& text, const std::wstring& caption, BoxIcon icon) override;

private:
    MessageBoxService& Inner;
    TraceLog& Trace;
};

} // namespace kv
