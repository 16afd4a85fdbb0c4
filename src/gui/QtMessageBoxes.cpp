/*
 * Shows one modal Qt message box per call, mapping the icon kind and falling back to the
 * application title when no caption is given.
 */
#include "gui/QtMessageBoxes.h"

#include <QMessageBox>

namespace kv {

void QtMessageBoxes::Show(const std::wstring& text, const std::wstring& caption, BoxIcon icon) {
    QMessageBox::Icon shown = icon == BoxIcon::Information ? QMessageBox::Information
                              : icon == BoxIcon::Error     ? QMessageBox::Critical
                                                           : QMessageBox::NoIcon;
    QMessageBox box(shown, QString::fromStdWString(caption.empty() ? ApplicationTitle : caption),
                    QString::fromStdWString(text), QMessageBox::Ok, Owner);
    // Plain text shows any markup-like characters in the message literally.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace kv
