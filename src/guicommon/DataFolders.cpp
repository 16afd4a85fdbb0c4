/*
 * Searches the folders of DataFolders in order and takes the first one that has what is asked for;
 * the text pack and the help pages are both found this way. The core-text hook sends kvcore's
 * texts through QCoreApplication::translate, so they follow whichever translators are installed.
 * CheckDataFolders reports both lookups and turns them into an exit code.
 */
#include "guicommon/DataFolders.h"

#include "app/TavelApp.h"
#include "platform/Text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdio>

namespace kv {

QStringList DataFolders() {
    const QString programFolder = QCoreApplication::applicationDirPath();
    // cleanPath folds the relative part into a plain path, so a ".." in it does not stay in the
    // folder shown or searched.
    return {programFolder, QDir::cleanPath(programFolder + "/" + QStringLiteral(KV_DATA_FROM_PROGRAM))};
}

bool LoadLanguagePack(QTranslator& translator) {
    for (const QString& folder : DataFolders()) {
        if (translator.load(QString::fromLatin1(LanguagePackName), folder))
            return true;
    }
    return false;
}

namespace {

std::wstring PackText(const char* context, const char* english) {
    // translate returns the English text unchanged when no installed translator has it.
    return QCoreApplication::translate(context, english).toStdWString();
}

} // namespace

void InstallCoreTextTranslator() {
    SetTextTranslator(&PackText);
}

bool LoadQtChineseTexts(QTranslator& translator) {
    return translator.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qt"),
                           QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

QString FindHelpFolder() {
    for (const QString& folder : DataFolders()) {
        if (QFileInfo::exists(folder + "/help/index.html"))
            return folder + "/help";
    }
    return {};
}

int CheckDataFolders() {
    QTranslator pack;
    const QString packPath = LoadLanguagePack(pack) ? pack.filePath() : QString();
    const QString helpFolder = FindHelpFolder();
    const auto show = [](const char* what, const QString& path) {
        std::printf("%s: %s\n", what,
                    path.isEmpty() ? "not found" : qPrintable(QDir::toNativeSeparators(path)));
    };
    show("text pack", packPath);
    show("help pages", helpFolder);
    return !packPath.isEmpty() && !helpFolder.isEmpty() ? 0 : 1;
}

} // namespace kv
