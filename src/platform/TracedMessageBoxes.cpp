/*
 * Traces each box, then shows it through the wrapped service.
 */
#include "platform/TracedMessageBoxes.h"

#include "platform/Text.h"

namespace kv {

void TracedMessageBoxes::Show(const std::wstring& text, const std::wstring& caption, BoxIcon icon) {
    // An empty caption is traced under ApplicationTitle instead.
    Trace.Event("box " + WideToAnsi(caption.empty() ? ApplicationTitle : caption) + ": " + WideToAnsi(text));
    Inner.Show(text, caption, icon);
}

} // namespace kv
