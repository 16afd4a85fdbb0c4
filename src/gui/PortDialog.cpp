/*
 * Lays out the Port dialog in dialog units and binds it to the CLinkSetupDlg logic. The
 * constructor lets the logic build its port list, fills the combo box from it with each entry's
 * details as a tool tip, and forwards every selection change. accept passes the final choice and
 * confirms it before the dialog closes.
 */
#include "gui/PortDialog.h"

#include "frame/LinkSetupDlg.h"
#include "gui/DialogUnits.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace kv {

PortDialog::PortDialog(CLinkSetupDlg& logic, QWidget* parent) : QDialog(parent), Logic(logic) {
    setWindowTitle(tr("Port"));
    // Sizes and positions are in dialog units, converted to pixels by FromDialogUnits.
    setFixedSize(FromDialogUnits(QSize(128, 51)));

    // Created in the template's order, which is also the tab order.
    Cancel = new QPushButton(tr("&Cancel"), this);
    Cancel->setGeometry(FromDialogUnits(QRect(64, 30, 50, 14)));
    Cancel->setWhatsThis(tr("Closes the dialog and keeps the port as it was."));
    auto* label = new QLabel(tr("Port:"), this);
    label->setGeometry(FromDialogUnits(QRect(7, 8, 32, 10)));
    Combo = new QComboBox(this);
    Combo->setEditable(false);
    Combo->setGeometry(FromDialogUnits(QRect(43, 7, 52, 14)));
    Combo->setWhatsThis(tr("The serial ports that were present when the program started. The next "
                           "Connect opens the one chosen here."));
    label->setBuddy(Combo);
    Ok = new QPushButton(tr("&OK"), this);
    Ok->setGeometry(FromDialogUnits(QRect(7, 30, 50, 14)));
    // The default button, so Enter in the dialog triggers OK.
    Ok->setDefault(true);
    Ok->setWhatsThis(tr("Takes the chosen port for the next Connect."));
    setTabOrder(Cancel, Combo);
    setTabOrder(Combo, Ok);

    // Must run before Entries, EntryDetails and Selection are read, because it builds the list
    // they return.
    Logic.OnInitDialog();
    // Each name's device, by-id link and USB details, so that the operator can tell adapters apart.
    for (int index = 0; index < static_cast<int>(Logic.Entries().size()); ++index) {
        Combo->addItem(QString::fromStdWString(Logic.Entries()[static_cast<std::size_t>(index)]));
        Combo->setItemData(index, QString::fromStdWString(Logic.EntryDetails(index)), Qt::ToolTipRole);
    }
    // Setting the index before connecting the change signal keeps this initial choice from
    // reaching OnSelchangePort.
    Combo->setCurrentIndex(Logic.Selection());
    Combo->setToolTip(Combo->currentData(Qt::ToolTipRole).toString());
    connect(Combo, &QComboBox::currentIndexChanged, this, [this](int index) {
        Logic.OnSelchangePort(index);
        Combo->setToolTip(Combo->currentData(Qt::ToolTipRole).toString());
    });
    connect(Ok, &QPushButton::clicked, this, &PortDialog::accept);
    connect(Cancel, &QPushButton::clicked, this, &PortDialog::reject);
}

void PortDialog::accept() {
    // The current index is passed again before OnOK, so the logic holds the visible choice even if
    // no change signal reached it.
    Logic.OnSelchangePort(Combo->currentIndex());
    Logic.OnOK();
    QDialog::accept();
}

} // namespace kv
