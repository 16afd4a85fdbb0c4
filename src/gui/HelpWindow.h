// The help pages in a simple browser window: contents, back and forward, links between the pages.
#pragma once

#include <QWidget>

class QTextBrowser;

namespace kv {

class HelpWindow final : public QWidget {
    Q_OBJECT

public:
    // Shows the contents page of the help folder.
    HelpWindow(const QString& helpFolder, QWidget* parent = nullptr);

    QTextBrowser* Browser() const { return Pages; }

private:
    QTextBrowser* Pages;
};

} // namespace kv
