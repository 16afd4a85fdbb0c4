// Where the program finds its data: the Chinese text pack and the help pages. The program's own folder
// comes first (the build tree keeps them there), then the data folder of the installation.
#pragma once

#include <QString>
#include <QStringList>

class QTranslator;

namespace kv {

// The folders to search, in order: the program's folder, <program>/../share/kvuploader, and the data
// folder the build was configured to install into.
QStringList DataFolders();

// Loads the text pack by its bare name from the first folder that holds it; false when none does.
bool LoadLanguagePack(QTranslator& translator);

// The folder holding the help pages (help/index.html), or the empty text when none does.
QString FindHelpFolder();

} // namespace kv
