/*
 * Builds a help window around a QTextBrowser whose search path is the help folder, with three
 * buttons that drive its history, and opens it at index.html.
 */
#include "gui/HelpWindow.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace kv {

HelpWindow::HelpWindow(const QString& helpFolder, QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(tr("KvUploader Help"));
    // The program ends with its main window, whether or not the help is open.
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(640, 560);

    Pages = new QTextBrowser(this);
    Pages->setOpenExternalLinks(true);
    Pages->setSearchPaths({helpFolder});
    auto* contents = new QPushButton(tr("&Contents"), this);
    auto* back = new QPushButton(tr("&Back"), this);
    auto* forward = new QPushButton(tr("&Forward"), this);
    // Both start disabled; the browser's backwardAvailable and forwardAvailable signals enable
    // them once there is history.
    back->setEnabled(false);
    forward->setEnabled(false);
    connect(contents, &QPushButton::clicked, Pages, &QTextBrowser::home);
    connect(back, &QPushButton::clicked, Pages, &QTextBrowser::backward);
    connect(forward, &QPushButton::clicked, Pages, &QTextBrowser::forward);
    connect(Pages, &QTextBrowser::backwardAvailable, back, &QPushButton::setEnabled);
    connect(Pages, &QTextBrowser::forwardAvailable, forward, &QPushButton::setEnabled);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(contents);
    buttons->addWidget(back);
    buttons->addWidget(forward);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(Pages);

    // Set last, after the history signals are connected, so the button states follow from the
    // first page; home() under Contents returns to this page.
    Pages->setSource(QUrl::fromLocalFile(helpFolder + "/index.html"));
}

} // namespace kv
