// The scan line at the top of the station window: what a keyboard-wedge scanner types (a unit's label,
// then Enter) is handed on as a scan, the scans waiting for units are shown in order (the next unit's
// first), and so is what became of the last scan. The line keeps the keyboard focus of its window, and
// takes no input method: one would garble what the scanner types.
#pragma once

#include "station/ScanQueue.h"

#include <QWidget>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;

namespace kv {

class FittedLabel;

class ScanBar final : public QWidget {
    Q_OBJECT

public:
    // `pattern`: the serial pattern a scan must match, named when a scan is refused.
    explicit ScanBar(const QString& pattern, QWidget* parent = nullptr);

    QLineEdit* Line() const { return Input; }
    // The pattern in force from now (a reload), named in the refusals of the scans that follow.
    void SetPattern(const QString& pattern) { Pattern = pattern; }
    // Activates the window and gives the line the focus, as after a dialog of the window closed.
    void TakeFocus();
    // The scans waiting for units, the next unit's first.
    void ShowQueue(const std::vector<std::string>& serials);
    // What the station made of a scan: a refusal, a double scan or a unit already updated is said.
    void ShowAnswer(const ScanResult& result);
    // The texts as shown, for the tests and the screen reader.
    QString QueueText() const;
    QString AnswerText() const;
    // The verdict of the last scan answered; none before the first.
    std::optional<ScanVerdict> LastVerdict() const { return Verdict; }

signals:
    // A scan ended by Enter, without the blanks around it; blank lines are none.
    void Scanned(const QString& text);
    // Esc, on the line or anywhere in its window: the scans waiting are to be dropped.
    void ClearRequested();

private:
    // Takes the focus back when another widget of this window took it.
    void KeepFocus(QWidget* now);

    QString Pattern;
    QLineEdit* Input;
    FittedLabel* Queue; // cut at its end, the next unit's scan first
    QLabel* Answer;
    std::optional<ScanVerdict> Verdict;
};

} // namespace kv
