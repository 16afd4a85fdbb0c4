/*
 * Asks the operator, in a translated Yes/No box owned by the given widget, whether to stop the
 * units under way; the number of running units fills the text's %1.
 */
#include "stationgui/StopQuestion.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace kv {

bool QtStopQuestion::AskStop(QWidget* owner, int running) {
    const QString text =
        QCoreApplication::translate("kv::StopQuestion", "Units under way: %1. Stop them and close? Each is "
                                                        "recorded as interrupted, and its receiver must be "
                                                        "updated again.")
            .arg(running);
    // Anything other than Yes gives false, so the units keep running.
    return QMessageBox::question(owner, QCoreApplication::translate("kv::StopQuestion", "KvUploader Station"),
                                 text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

} // namespace kv
