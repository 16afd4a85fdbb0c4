// The update view's form (dialog 101): the message list, the progress bar and the release list. It only
// shows what the update view holds; the window feeds it the view's lines and progress.
#pragma once

#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QProgressBar;

namespace kv {

class UpdateForm final : public QWidget {
    Q_OBJECT

public:
    explicit UpdateForm(QWidget* parent = nullptr);

    // A line added at the end, or replacing the last line; the last line stays in sight.
    void AddLine(const QString& line, bool replaced);
    // Shows exactly these lines (when the list has fallen out of step with the view).
    void SetLines(const std::vector<std::wstring>& lines);
    // Range 0 ... upper; ranges beyond what the bar holds are scaled down.
    void SetProgress(std::uint32_t position, std::uint32_t upper);

    QListWidget* MessageList() const { return List; }
    QProgressBar* ProgressBar() const { return Progress; }
    QLabel* ReleaseList() const { return Releases; }

    // The release list's text, lines joined by line feeds, tabs included.
    static QString ReleaseListText();
    // The text as shown in the form's fixed-pitch font: tabs become spaces up to the next tab stop.
    static QString ExpandTabs(const QString& text);

private:
    QListWidget* List;
    QProgressBar* Progress;
    QLabel* Releases;
};

} // namespace kv
