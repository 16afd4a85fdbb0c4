/*
 * Builds the scan line: a label, an input field, the queue text cut at its end and a hidden answer
 * line under them. Enter hands the trimmed text on as Scanned, and Esc anywhere in the window
 * clears the field and asks for the waiting scans to be dropped. A handler on the application's
 * focus changes pulls the focus back to the field within its own window. ShowQueue and ShowAnswer
 * fill the two labels from what the station reports.
 */
#include "stationgui/ScanBar.h"

#include "stationgui/FittedLabel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QVBoxLayout>

namespace kv {

namespace {

// The answers' colours: a refusal in red, a unit already updated in amber, a double scan as a plain notice.
constexpr const char* RefusedStyle = "color: white; background: #c62828; font-weight: bold; padding: 2px;";
// The amber style is used only for AlreadyUpdated answers.
constexpr const char* WarningStyle = "color: black; background: #f9a825; font-weight: bold; padding: 2px;";
constexpr const char* NoticeStyle = "font-weight: bold;";

} // namespace

ScanBar::ScanBar(const QString& pattern, QWidget* parent)
    : QWidget(parent), Pattern(pattern), Input(new QLineEdit),
      Queue(new FittedLabel(1, FittedLabel::Elide::End)), Answer(new QLabel) {
    // Without an input method the scanner's keystrokes reach the field one by one, as typed.
    Input->setAttribute(Qt::WA_InputMethodEnabled, false);
    Input->setInputMethodHints(Qt::ImhLatinOnly | Qt::ImhNoPredictiveText);
    Input->setPlaceholderText(tr("Scan a unit's label"));
    Input->setAccessibleName(tr("Scan"));
    QFont large = Input->font();
    // The field and the queue text are drawn at 1.3 times the default point size.
    large.setPointSizeF(large.pointSizeF() * 1.3);
    Input->setFont(large);
    Queue->setFont(large);
    Queue->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Queue->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Answer->setWordWrap(true);
    Answer->hide();

    auto* line = new QHBoxLayout;
    line->addWidget(new QLabel(tr("Scan:")));
    line->addWidget(Input, 1);
    // Stretch factors 1 and 2 give the queue twice the field's share of the spare width.
    line->addWidget(Queue, 2);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(line);
    layout->addWidget(Answer);
    // Sets the empty-queue text before the station reports anything.
    ShowQueue({});

    connect(Input, &QLineEdit::returnPressed, this, [this] {
        // The field is cleared before the emit, so the next scan starts on an empty line. A line
        // of blanks only emits nothing.
        const QString text = Input->text().trimmed();
        Input->clear();
        if (!text.isEmpty())
            emit Scanned(text);
    });
    // The shortcut belongs to this widget, and the Qt default WindowShortcut context makes Esc
    // work anywhere in its window.
    auto* clear = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(clear, &QShortcut::activated, this, [this] {
        Input->clear();
        emit ClearRequested();
    });
    // With this as the context object, the connection ends when the bar is destroyed.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { KeepFocus(now); });
    Input->setFocus();
}

void ScanBar::TakeFocus() {
    window()->activateWindow();
    Input->setFocus();
}

void ScanBar::KeepFocus(QWidget* now) {
    // A dialog is a window of its own: the line gets the focus back when it closes and its window is active.
    if (now != nullptr && now != Input && now->window() == window())
        Input->setFocus();
}

void ScanBar::ShowQueue(const std::vector<std::string>& serials) {
    if (serials.empty()) {
        Queue->SetFullText(tr("No scans waiting"));
        return;
    }
    // For serials {"A", "B", "C"} this shows "Next unit: A    then B, C".
    QString text = tr("Next unit: %1").arg(QString::fromStdString(serials.front()));
    if (serials.size() > 1) {
        QStringList later;
        for (auto serial = serials.begin() + 1; serial != serials.end(); ++serial)
            later << QString::fromStdString(*serial);
        text += QStringLiteral("    ") + tr("then %1").arg(later.join(QStringLiteral(", ")));
    }
    Queue->SetFullText(text);
}

void ScanBar::ShowAnswer(const ScanResult& result) {
    // The verdict is kept for every answer, Accepted included, for LastVerdict.
    Verdict = result.Verdict;
    const QString serial = QString::fromStdString(result.Serial);
    switch (result.Verdict) {
    case ScanVerdict::Accepted:
        // An accepted scan hides whatever the previous answer said.
        Answer->hide();
        return;
    case ScanVerdict::Refused:
        Answer->setText(tr("%1 does not match the serial pattern %2; not taken").arg(serial, Pattern));
        Answer->setStyleSheet(QString::fromLatin1(RefusedStyle));
        break;
    case ScanVerdict::Duplicate:
        Answer->setText(tr("%1 is already waiting for a unit; taken once").arg(serial));
        Answer->setStyleSheet(QString::fromLatin1(NoticeStyle));
        break;
    case ScanVerdict::AlreadyUpdated:
        Answer->setText(tr("%1 already updated at %2 on this station; it waits for the next unit")
                            .arg(serial, QString::fromStdString(result.UpdatedAt)));
        Answer->setStyleSheet(QString::fromLatin1(WarningStyle));
        break;
    }
    Answer->show();
}

QString ScanBar::QueueText() const {
    return Queue->FullText();
}

QString ScanBar::AnswerText() const {
    // A hidden answer reads as empty, whatever text the label still holds.
    return Answer->isHidden() ? QString() : Answer->text();
}

} // namespace kv
