// The About box (dialog 100): the program icon, the banner, who makes the program and its version, and
// where the firmware comes from when it is not the real firmware built in ("test firmware", or the
// folder). It has no buttons; Esc, Enter and the close box end it.
#pragma once

#include "update/FirmwareStore.h"

#include <QDialog>

namespace kv {

class AboutDialog final : public QDialog {
    Q_OBJECT

public:
    explicit AboutDialog(const FirmwareStore& firmware, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace kv
