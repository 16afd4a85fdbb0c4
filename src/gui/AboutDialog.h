// The About box (dialog 100): the program icon, the banner, who makes the program and its version. It
// has no buttons; Esc, Enter and the close box end it.
#pragma once

#include <QDialog>

namespace kv {

class AboutDialog final : public QDialog {
    Q_OBJECT

public:
    explicit AboutDialog(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace kv
