#include "stationgui/FirmwareRefusal.h"

#include "update/SumsSignature.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace kv {

QString FirmwareRefusalText(const std::string& problem) {
    QString text = QCoreApplication::translate("kv::FirmwareRefusal",
                                               "The station cannot start: the checksum list of the "
                                               "released firmware cannot be used, so no receiver "
                                               "would be updated.");
    // A failed check of a signed list is named as the desktop window names it.
    if (const char* meaning = SignatureCheckMeaning(problem))
        text += QStringLiteral("\n") + QCoreApplication::translate("kv::CoreTexts", meaning);
    return text + QStringLiteral("\n\n") + QString::fromStdString(problem);
}

void ShowFirmwareRefusal(const std::string& problem) {
    QMessageBox::critical(nullptr, QCoreApplication::translate("kv::FirmwareRefusal", "KvUploader Station"),
                          FirmwareRefusalText(problem));
}

} // namespace kv
