#include "gui/UpdateForm.h"

#include "gui/DialogUnits.h"

#include <QFontDatabase>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <climits>

namespace kv {

QString UpdateForm::ReleaseListText() {
    // The same in every language.
    return QStringLiteral("Receiver:\n"
                          "Q87\t\t2011-11-08\n"
                          "Q31Cm\t\t2013-09-23\n"
                          "Q87Dm\t\t2014-06-24\n"
                          "Q87_Q88m\t2014-04-01\n"
                          "Q705\t\t2014-02-28\n"
                          "Q88N\t\t2014-02-28\n"
                          "Release Time:   2014-06-24");
}

QString UpdateForm::ExpandTabs(const QString& text) {
    // A static text puts a tab's next character at the next multiple of eight character cells.
    constexpr int TabCells = 8;
    QString expanded;
    int column = 0;
    for (QChar c : text) {
        if (c == '\t') {
            const int spaces = TabCells - column % TabCells;
            expanded += QString(spaces, ' ');
            column += spaces;
            continue;
        }
        expanded += c;
        column = c == '\n' ? 0 : column + 1;
    }
    return expanded;
}

UpdateForm::UpdateForm(QWidget* parent) : QWidget(parent) {
    // The form's font is a fixed-pitch one with a cell of about 8 x 15 pixels; every control shares it.
    // Fonts made for Chinese have a much taller line, so the plain ones come first.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setFamilies({"DejaVu Sans Mono", "Liberation Mono", "Noto Mono", font.family()});
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(13);
    setFont(font);

    auto* label = new QLabel(tr("Message:"), this);
    label->setGeometry(FromDialogUnits(QRect(7, 7, 83, 8)));

    List = new QListWidget(this);
    List->setGeometry(FromDialogUnits(QRect(7, 18, 150, 69)));
    List->setSelectionMode(QAbstractItemView::ExtendedSelection);
    List->setSortingEnabled(false);
    List->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    List->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    List->setUniformItemSizes(true);
    List->setTextElideMode(Qt::ElideNone);
    List->setWhatsThis(tr("The messages of the update runs: the port in use, the receiver that answered, "
                          "the address of the block sent last, and \"Completed!\" at the end. The lines "
                          "of earlier runs stay above the newest one."));

    Progress = new QProgressBar(this);
    Progress->setGeometry(FromDialogUnits(QRect(7, 92, 150, 11)));
    Progress->setTextVisible(false);
    Progress->setRange(0, 100);
    Progress->setValue(0);
    Progress->setWhatsThis(tr("How much of the firmware has been sent to the receiver in this update run."));

    Releases = new QLabel(ExpandTabs(ReleaseListText()), this);
    Releases->setTextFormat(Qt::PlainText);
    Releases->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Releases->setGeometry(FromDialogUnits(QRect(7, 108, 180, 80)));
    // The template is 161 x 166 units; the form keeps the release list's last line in sight with any font.
    const int textBottom =
        Releases->y() + Releases->sizeHint().height() + FromDialogUnits(QSize(0, 2)).height();
    setFixedSize(FromDialogUnits(QSize(160, 166)).expandedTo(QSize(0, textBottom)));
    Releases->setWhatsThis(tr("The receiver models this program updates, with the release date of the "
                              "firmware built in for each."));
}

void UpdateForm::AddLine(const QString& line, bool replaced) {
    const int count = List->count();
    if (replaced && count > 0)
        List->item(count - 1)->setText(line);
    else
        List->addItem(line);
    List->scrollToBottom();
}

void UpdateForm::SetLines(const std::vector<std::wstring>& lines) {
    List->clear();
    for (const std::wstring& line : lines)
        List->addItem(QString::fromStdWString(line));
    List->scrollToBottom();
}

void UpdateForm::SetProgress(std::uint32_t position, std::uint32_t upper) {
    // The bar counts in int: halve both ends until the range fits. An empty range shows an empty bar
    // (Qt would show a busy indicator for 0 ... 0).
    int shift = 0;
    while ((upper >> shift) > static_cast<std::uint32_t>(INT_MAX))
        ++shift;
    const int top = static_cast<int>(upper >> shift);
    const int value = static_cast<int>(std::min(position, upper) >> shift);
    Progress->setRange(0, top > 0 ? top : 1);
    Progress->setValue(value);
}

} // namespace kv
