/*
 * Builds one socket's tile as a fixed-width column: name, scanned serial, state text, progress bar
 * and a large coloured result. Show is the only path that changes what is displayed. It keeps a
 * copy of the content, so a caller can take it back with Content, alter a field and show it again.
 * The serial, progress and result widgets keep their space when hidden.
 */
#include "stationgui/StationTile.h"

#include "stationgui/FittedLabel.h"

#include <QProgressBar>
#include <QVBoxLayout>

namespace kv {

namespace {

constexpr int TileWidth = 300;
constexpr int ResultPointSize = 24;
// The lines a state or a failure's reason has room for (a refusal names a file and two hashes), and the
// result's.
constexpr int StateLines = 5;
constexpr int ResultLines = 2;

// The result's colours: unmistakable from across the bench, white on green or red. A palette, not a
// style sheet: sixteen tiles change colour at once without restyling the window.
const QColor CompletedColour(0x1e, 0x8c, 0x32);
const QColor FailedColour(0xc6, 0x28, 0x28);

// Sets the label's background with a white foreground through its palette; the background is drawn
// only because the constructor turns on background filling for the result label.
void Paint(FittedLabel* label, const QColor& background) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(palette);
}

} // namespace

StationTile::StationTile(const QString& name, QWidget* parent)
    : QFrame(parent), NameLabel(new FittedLabel(1)), SerialLabel(new FittedLabel(1)),
      StateLabel(new FittedLabel(StateLines)), Progress(new QProgressBar),
      ResultLabel(new FittedLabel(ResultLines)) {
    setFrameShape(QFrame::StyledPanel);
    SetName(name);
    setFixedWidth(TileWidth);
    QFont nameFont = NameLabel->font();
    nameFont.setBold(true);
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.3);
    NameLabel->setFont(nameFont);
    NameLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    SerialLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Progress->setTextVisible(true);
    QFont resultFont = ResultLabel->font();
    resultFont.setBold(true);
    resultFont.setPointSize(ResultPointSize);
    ResultLabel->setFont(resultFont);
    ResultLabel->setAlignment(Qt::AlignCenter);
    ResultLabel->setAutoFillBackground(true);
    // Hidden, they keep their room: the tile's height does not jump as a unit moves on.
    for (QWidget* keeps : std::initializer_list<QWidget*>{SerialLabel, Progress, ResultLabel}) {
        QSizePolicy policy = keeps->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        keeps->setSizePolicy(policy);
    }

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(NameLabel);
    layout->addWidget(SerialLabel);
    layout->addWidget(StateLabel);
    layout->addWidget(Progress);
    layout->addStretch();
    layout->addWidget(ResultLabel);
    // Shows the default content, so a new tile reads as handshaking with no serial, progress or
    // result.
    Show(Shown);
}

void StationTile::SetName(const QString& name) {
    NameLabel->SetFullText(name);
    setAccessibleName(name);
}

QString StationTile::Name() const {
    return NameLabel->FullText();
}

void StationTile::Show(const TileContent& content) {
    using Phase = TileContent::Phase;
    // Stored first, so Content returns exactly what was passed, including fields this phase does
    // not display.
    Shown = content;
    QString state;
    switch (content.State) {
    case Phase::Handshaking:
        state = tr("Waiting for a receiver: handshaking");
        break;
    case Phase::Identified:
        // Without an image this reads "Part number X" alone; with one, both the part number and
        // the image are named.
        state = content.Image.isEmpty()
                    ? tr("Part number %1").arg(content.PartNumber)
                    : tr("Part number %1, image %2").arg(content.PartNumber, content.Image);
        break;
    case Phase::Updating:
        state = tr("Updating %1 (%2)").arg(content.PartNumber, content.Image);
        if (!content.TimeLeft.isEmpty())
            state += QStringLiteral("\n") + tr("%1 left").arg(content.TimeLeft);
        break;
    case Phase::Completed:
        state = tr("Completed");
        break;
    case Phase::Failed:
        // A failure's sentence-long Detail goes in the state line; its short Reason goes large in
        // the result label below.
        state = content.Detail;
        break;
    case Phase::Waiting:
        state = content.WaitingFor;
        break;
    }
    // Unplugged adds a first line, e.g. "Adapter unplugged" above "Completed", and greys out the
    // name.
    if (content.Unplugged)
        state = tr("Adapter unplugged") + QStringLiteral("\n") + state;
    StateLabel->SetFullText(state);
    SerialLabel->SetFullText(content.UnitSerial.isEmpty() ? QString()
                                                          : tr("Serial number %1").arg(content.UnitSerial));
    SerialLabel->setVisible(!content.UnitSerial.isEmpty());
    NameLabel->setEnabled(!content.Unplugged);

    const bool updating = content.State == Phase::Updating;
    Progress->setVisible(updating);
    if (updating) {
        // Upper 0 gives a range of 0 to 1 instead of 0 to 0, which Qt would draw as a busy
        // indicator; Position 0 then shows an empty bar.
        Progress->setRange(0, content.Upper > 0 ? static_cast<int>(content.Upper) : 1);
        Progress->setValue(static_cast<int>(content.Position));
    }

    const bool ended = content.State == Phase::Completed || content.State == Phase::Failed;
    ResultLabel->setVisible(ended);
    // Outside Completed and Failed the result label is only hidden and keeps its last text;
    // ResultText covers that by answering empty.
    if (content.State == Phase::Completed) {
        ResultLabel->SetFullText(tr("Completed"));
        Paint(ResultLabel, CompletedColour);
    } else if (content.State == Phase::Failed) {
        ResultLabel->SetFullText(content.Reason);
        Paint(ResultLabel, FailedColour);
    }
    // A completed unit gives "Completed; Completed", and a running one gives its updating line
    // followed by "; " and an empty result.
    setAccessibleDescription(StateText() + QStringLiteral("; ") + ResultText());
}

QString StationTile::SerialText() const {
    return SerialLabel->FullText();
}

QString StationTile::StateText() const {
    return StateLabel->FullText();
}

QString StationTile::ResultText() const {
    // Empty while hidden, since the label may still hold the previous unit's result text.
    return ResultLabel->isHidden() ? QString() : ResultLabel->FullText();
}

} // namespace kv
