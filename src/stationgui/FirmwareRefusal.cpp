/*
 * Builds and shows the operator's box for a refused release. The box holds a translated sentence
 * chosen by the fault, then an optional translated line naming a failed signature check, then the
 * problem text untranslated.
 */
#include "stationgui/FirmwareRefusal.h"

#include "update/SumsSignature.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace kv {

QString FirmwareRefusalText(const ReleasedFirmware& release) {
    // Only an Image fault gets the sentence about missing images, and every other fault gets the
    // checksum-list sentence.
    QString text =
        release.Fault == ReleaseFault::Image
            ? QCoreApplication::translate("kv::FirmwareRefusal",
                                          "The station cannot start: the released firmware does not hold "
                                          "the images its checksum list names, so no receiver would be "
                                          "updated.")
            : QCoreApplication::translate("kv::FirmwareRefusal",
                                          "The station cannot start: the checksum list of the "
                                          "released firmware cannot be used, so no receiver "
                                          "would be updated.");
    // A failed check of a signed list is named as the desktop window names it.
    if (const char* meaning = SignatureCheckMeaning(release.Problem))
        text += QStringLiteral("\n") + QCoreApplication::translate("kv::CoreTexts", meaning);
    // The problem stays as given, after a blank line, so file names read exactly as on stderr.
    return text + QStringLiteral("\n\n") + QString::fromStdString(release.Problem);
}

void ShowFirmwareRefusal(const ReleasedFirmware& release) {
    // With a null parent the box has no owner window. critical blocks in its own event loop until
    // it is closed.
    QMessageBox::critical(nullptr, QCoreApplication::translate("kv::FirmwareRefusal", "KvUploader Station"),
                          FirmwareRefusalText(release));
}

} // namespace kv
