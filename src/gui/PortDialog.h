// The link setup dialog "Port" (dialog 134): a list of the ports found at start-up with the current one
// preselected; each entry's tool tip names its device, by-id link and USB details. The dialog logic
// (CLinkSetupDlg) decides what is offered and what OK stores.
#pragma once

#include <QDialog>

class QComboBox;
class QPushButton;

namespace kv {

class CLinkSetupDlg;

class PortDialog final : public QDialog {
    Q_OBJECT

public:
    // Initialises the logic (its port list) and shows its entries and selection.
    PortDialog(CLinkSetupDlg& logic, QWidget* parent = nullptr);

    QComboBox* PortCombo() const { return Combo; }
    QPushButton* OkButton() const { return Ok; }
    QPushButton* CancelButton() const { return Cancel; }

    // OK: the chosen entry goes to the logic, which stores its port number. Cancel stores nothing.
    void accept() override;

private:
    CLinkSetupDlg& Logic;
    QComboBox* Combo;
    QPushButton* Ok;
    QPushButton* Cancel;
};

} // namespace kv
