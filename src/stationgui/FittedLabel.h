// A label that always shows its text within its width and a given number of lines: a text that does not
// fit is cut with an ellipsis (a name in its middle, keeping most of its end, where names differ; a
// sentence at its end) and shows whole on hover. Long words such as hashes break anywhere instead of being
// clipped. However long its text, it asks for no more width than a few characters, so that the window
// around it may be narrow.
#pragma once

#include <QLabel>

namespace kv {

class FittedLabel final : public QLabel {
    Q_OBJECT

public:
    // Where a line's text is cut: in its middle (a name), or at its end (a sentence).
    enum class Elide { Middle, End };
    // One line: the text is cut where `elide` says. More lines: it wraps and elides at the end of the last.
    explicit FittedLabel(int lines, Elide elide = Elide::Middle, QWidget* parent = nullptr);

    void SetFullText(const QString& text);
    QString FullText() const { return Full; }
    // Whether the text as shown is cut.
    bool IsCut() const { return Cut; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Fit();

    const int Lines;
    const Elide ElideAt;
    QString Full;
    bool Cut = false;
};

} // namespace kv
