// Where the program finds its data: the Chinese text pack and the help pages. The program's own folder
// comes first (the build tree keeps them there), then the installation's data folder, found from the
// program's folder, so that an installed tree works from any prefix.
#pragma once

#include <QString>
#include <QStringList>

class QTranslator;

namespace kv {

// The folders to search, in order: the program's folder, then <program folder>/../share/kvuploader.
QStringList DataFolders();

// Loads the text pack by its bare name from the first folder that holds it; false when none does.
bool LoadLanguagePack(QTranslator& translator);

// Loads Qt's own texts in Chinese (box buttons, file dialogs, the help window's controls) from Qt's
// translations folder; false when they are not installed.
bool LoadQtChineseTexts(QTranslator& translator);

// Lets the texts kvcore makes for the window (see LocalText) follow the installed text pack.
void InstallCoreTextTranslator();

// The folder holding the help pages (help/index.html), or the empty text when none does.
QString FindHelpFolder();

// Prints where the text pack and the help pages were found; 0 when both were, else 1.
int CheckDataFolders();

} // namespace kv
