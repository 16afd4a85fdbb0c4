/*
 * Builds the About box at a fixed size from dialog-unit rectangles, each label placed by
 * FromDialogUnits at twice its template coordinates. It adds a firmware source line only when the
 * firmware store reports a source other than the built-in one.
 */
#include "gui/AboutDialog.h"

#include "gui/DialogUnits.h"
#include "gui/Images.h"

#include <QKeyEvent>
#include <QLabel>

namespace kv {

AboutDialog::AboutDialog(const FirmwareStore& firmware, QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("About Korvalen Update"));
    QFont font = this->font();
    font.setPointSize(10);
    setFont(font);
    // 177 by 95 units become 354 by 190 pixels; the box cannot be resized, so every label's
    // rectangle must fit inside it.
    setFixedSize(FromDialogUnits(QSize(177, 95)));

    auto* icon = new QLabel(this);
    icon->setPixmap(ProgramIcon().pixmap(FromDialogUnits(QSize(20, 20))));
    icon->setGeometry(FromDialogUnits(QRect(7, 7, 20, 20)));

    auto* banner = new QLabel(this);
    banner->setPixmap(QPixmap(":/images/banner.png"));
    banner->setGeometry(FromDialogUnits(QRect(33, 7, 123, 15)));
    banner->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    auto* maker =
        new QLabel(tr("KvUploader developers") + "\n" + tr("https://example.invalid/kvuploader"), this);
    maker->setAlignment(Qt::AlignCenter);
    maker->setGeometry(FromDialogUnits(QRect(7, 30, 149, 19)));

    auto* version = new QLabel("Ver 6.5(6.5.02.08)\n" + tr("Free to use, with no warranty."), this);
    version->setAlignment(Qt::AlignCenter);
    version->setGeometry(FromDialogUnits(QRect(35, 53, 121, 19)));

    // The source label sits below the version text, at row 76. Test images get a fixed warning,
    // and any other source names its place through Describe.
    if (firmware.Source() != FirmwareSource::BuiltInFirmware) {
        auto* source =
            new QLabel(firmware.Source() == FirmwareSource::TestImages
                           ? tr("test firmware (not for real receivers)")
                           : tr("firmware from %1").arg(QString::fromStdString(firmware.Describe())),
                       this);
        source->setObjectName("firmwareSource");
        source->setAlignment(Qt::AlignCenter);
        source->setGeometry(FromDialogUnits(QRect(7, 76, 163, 12)));
    }
}

void AboutDialog::keyPressEvent(QKeyEvent* event) {
    // Without buttons nothing would take Enter; like Esc, it ends the box.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace kv
