#include "stationgui/FittedLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <vector>

namespace kv {

namespace {

// The text cut in its middle to the width, keeping most of its end: names of one kind (adapters of one
// maker, sockets of one hub) differ towards their end.
QString KeepingTheTail(const QString& text, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    const QString ellipsis(QChar(0x2026));
    int head = 0;
    while (head < text.size() && metrics.horizontalAdvance(text.left(head + 1)) <= width / 4)
        ++head;
    int tail = 0;
    while (tail < text.size() - head &&
           metrics.horizontalAdvance(text.left(head) + ellipsis + text.right(tail + 1)) <= width)
        ++tail;
    return text.left(head) + ellipsis + text.right(tail);
}

} // namespace

FittedLabel::FittedLabel(int lines, Elide elide, QWidget* parent)
    : QLabel(parent), Lines(lines), ElideAt(elide) {
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void FittedLabel::SetFullText(const QString& text) {
    // Running tiles are redrawn four times a second, mostly with the texts they have.
    if (text == Full)
        return;
    Full = text;
    Fit();
}

QSize FittedLabel::sizeHint() const {
    return minimumSizeHint();
}

QSize FittedLabel::minimumSizeHint() const {
    // As wide as the layout makes it, as high as its lines stand, whatever the text: a line as high as
    // one that mixes Latin letters with Chinese, whose font stands higher.
    QTextLayout sample(QStringLiteral("Ag\u56fd"), font());
    sample.beginLayout();
    const QTextLine line = sample.createLine();
    sample.endLayout();
    const int lineHeight = std::max(fontMetrics().lineSpacing(), static_cast<int>(std::ceil(line.height())));
    const QMargins margins = contentsMargins();
    return QSize(fontMetrics().averageCharWidth() * 4, lineHeight * Lines + margins.top() + margins.bottom());
}

void FittedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    Fit();
}

void FittedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        Fit();
}

void FittedLabel::Fit() {
    const QFontMetrics metrics = fontMetrics();
    const int width = contentsRect().width();
    QString shown;
    Cut = false;
    if (Lines == 1) {
        shown = ElideAt == Elide::Middle ? KeepingTheTail(Full, metrics, width)
                                         : metrics.elidedText(Full, Qt::ElideRight, width);
        Cut = shown != Full;
    } else {
        // Each paragraph wraps at words, and inside a word that is wider than the label. The lines kept
        // are as many as fit its height (a Chinese font's lines stand higher) and at most Lines; the last
        // takes what is left, cut.
        QTextLayout layout(QString(Full).replace(QLatin1Char('\n'), QChar::LineSeparator), font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        std::vector<QTextLine> wrapped;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            wrapped.push_back(line);
        }
        layout.endLayout();
        qreal height = 0;
        std::size_t kept = 0;
        while (kept < wrapped.size() && kept < static_cast<std::size_t>(Lines) &&
               (kept == 0 || height + wrapped[kept].height() <= contentsRect().height()))
            height += wrapped[kept++].height();
        QStringList lines;
        for (std::size_t k = 0; k < kept; ++k) {
            const QTextLine& line = wrapped[k];
            if (k + 1 == kept && kept < wrapped.size()) {
                const QString rest = layout.text().mid(line.textStart()).simplified();
                lines << metrics.elidedText(rest, Qt::ElideRight, width);
                Cut = lines.back() != rest;
            } else {
                lines << layout.text().mid(line.textStart(), line.textLength()).trimmed();
            }
        }
        shown = lines.join(QLatin1Char('\n'));
    }
    setText(shown);
    setToolTip(Full);
}

} // namespace kv
