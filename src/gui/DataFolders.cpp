/*
 * Lists the data folders in search order and searches them for the text pack and the help pages;
 * the first folder that holds one wins.
 */
#include "gui/DataFolders.h"

#include "app/TavelApp.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTranslator>

namespace kv {

QStringList DataFolders() {
    const QString programFolder = QCoreApplication::applicationDirPath();
    QStringList folders{programFolder, QDir::cleanPath(programFolder + "/../share/kvuploader")};
    const QString installed = QStringLiteral(KV_INSTALL_DATA_DIR);
    // The installed folder is added only when its cleaned path is not listed yet, so the same
    // folder is not searched twice.
    if (!folders.contains(QDir::cleanPath(installed)))
        folders << QDir::cleanPath(installed);
    return folders;
}

bool LoadLanguagePack(QTranslator& translator) {
    for (const QString& folder : DataFolders()) {
        if (translator.load(QString::fromLatin1(LanguagePackName), folder))
            return true;
    }
    return false;
}

QString FindHelpFolder() {
    for (const QString& folder : DataFolders()) {
        if (QFileInfo::exists(folder + "/help/index.html"))
            return folder + "/help";
    }
    return {};
}

} // namespace kv
