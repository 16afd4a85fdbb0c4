// The desktop application's message boxes: a real modal box with one OK button, owned by the main window.
#pragma once

#include "platform/MessageBox.h"

#include <QPointer>
#include <QWidget>

namespace kv {

class QtMessageBoxes final : public MessageBoxService {
public:
    // The boxes are centred on the owner; without one they stand alone.
    void SetOwner(QWidget* owner) { Owner = owner; }

    // Modal: Qt's event loop, and with it the window thread's messages, keeps running while it is open.
    void Show(const std::wstring& text, const std::wstring& caption, BoxIcon icon) override;

private:
    QPointer<QWidget> Owner;
};

} // namespace kv
