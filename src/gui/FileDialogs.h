// The document's Open and Save As dialogs, behind a small interface so tests can answer them.
#pragma once

#include <QString>

class QWidget;

namespace kv {

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // The chosen file, or the empty text when the operator cancelled.
    virtual QString OpenFileName(QWidget* owner) = 0;
    virtual QString SaveFileName(QWidget* owner, const QString& proposedName) = 0;
};

// Qt's file dialogs: "Open" and "Save As", with the single filter "All Files (*)".
class QtFileDialogs final : public FileDialogs {
public:
    QString OpenFileName(QWidget* owner) override;
    QString SaveFileName(QWidget* owner, const QString& proposedName) override;
};

} // namespace kv
