/*
 * Shows Qt's modal Open and Save As dialogs with translated captions and one all-files filter;
 * each returns the chosen path, or an empty text on cancel.
 */
#include "gui/FileDialogs.h"

#include <QCoreApplication>
#include <QFileDialog>

namespace kv {

namespace {

QString AllFilesFilter() {
    // Shares the captions' translation context.
    return QCoreApplication::translate("kv::FileDialogs", "All Files (*)");
}

} // namespace

QString QtFileDialogs::OpenFileName(QWidget* owner) {
    return QFileDialog::getOpenFileName(owner, QCoreApplication::translate("kv::FileDialogs", "Open"),
                                        QString(), AllFilesFilter());
}

QString QtFileDialogs::SaveFileName(QWidget* owner, const QString& proposedName) {
    return QFileDialog::getSaveFileName(owner, QCoreApplication::translate("kv::FileDialogs", "Save As"),
                                        proposedName, AllFilesFilter());
}

} // namespace kv
