#include "stationgui/FirmwareRefusal.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <string_view>

namespace kv {
namespace {

constexpr const char* Context = "kv::FirmwareRefusal"; // written out where the pack's tools must see it

// The checks of a signed list, by the name its problem line gives them after "the checksum list cannot
// be used: ", and what each means for the operator.
struct SignatureCheck {
    std::string_view Name;
    const char* Meaning;
};
constexpr SignatureCheck SignatureChecks[] = {
    {"signature missing",
     QT_TRANSLATE_NOOP("kv::FirmwareRefusal",
                       "The checksum list is not signed: its signature file is missing.")},
    {"signature does not match",
     QT_TRANSLATE_NOOP("kv::FirmwareRefusal", "The signature does not match: the checksum list was changed "
                                              "after it was signed, or another key signed it.")},
    {"key not Ed25519", QT_TRANSLATE_NOOP("kv::FirmwareRefusal", "The release key is not an Ed25519 key.")},
    {"key unreadable", QT_TRANSLATE_NOOP("kv::FirmwareRefusal", "The release key cannot be read.")},
};

} // namespace

QString FirmwareRefusalText(const std::string& problem) {
    QString text = QCoreApplication::translate("kv::FirmwareRefusal",
                                               "The station cannot start: the checksum list of the "
                                               "released firmware cannot be used, so no receiver "
                                               "would be updated.");
    constexpr std::string_view Lead = "the checksum list cannot be used: ";
    const std::string_view reason = std::string_view(problem).starts_with(Lead)
                                        ? std::string_view(problem).substr(Lead.size())
                                        : std::string_view();
    for (const SignatureCheck& check : SignatureChecks)
        if (reason.starts_with(check.Name))
            text += QStringLiteral("\n") + QCoreApplication::translate(Context, check.Meaning);
    return text + QStringLiteral("\n\n") + QString::fromStdString(problem);
}

void ShowFirmwareRefusal(const std::string& problem) {
    QMessageBox::critical(nullptr, QCoreApplication::translate("kv::FirmwareRefusal", "KvUploader Station"),
                          FirmwareRefusalText(problem));
}

} // namespace kv
