/*
 * Helpers for the offscreen screenshot drivers. UseQuietOffscreenPlatform has to run before the
 * QApplication is made, since Qt reads QT_QPA_PLATFORM when the application is constructed.
 * WaitFor keeps events flowing while a condition is polled, and Framed draws a caption around a
 * grabbed window.
 */
#include "guicommon/ScreenshotSupport.h"

#include "guicommon/DataFolders.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QPixmap>
#include <QThread>
#include <QTranslator>
#include <QWidget>
#include <cstdio>

namespace kv {

void QuietMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith(QLatin1String("This plugin does not support")))
        return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

bool HasDriverArguments(int argc, const char* program) {
    if (argc == 3)
        return true;
    std::fprintf(stderr, "usage: %s KVSIM OUTPUT_FOLDER\n", program);
    return false;
}

void UseQuietOffscreenPlatform() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(QuietMessages);
}

bool InstallChineseTexts(QTranslator& pack, QTranslator& qtTexts, const char* program) {
    if (!LoadLanguagePack(pack)) {
        std::fprintf(stderr, "%s: the Chinese text pack was not found\n", program);
        return false;
    }
    QApplication::installTranslator(&pack);
    if (LoadQtChineseTexts(qtTexts))
        QApplication::installTranslator(&qtTexts);
    return true;
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        // Each pass handles events for up to 20 ms, then sleeps 2 ms. The time is only checked
        // between passes, so the wait can run past timeoutMs by about one pass.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

QImage Framed(QWidget* window) {
    const QPixmap contents = window->grab();
    // The frame is one pixel on the left, right and bottom, with the caption on top. A 300 x 200
    // window gives a 302 x 227 image, with the caption in rows 1 to 25 and the contents from row
    // 26.
    QImage image(contents.width() + 2, contents.height() + CaptionHeight + 1, QImage::Format_ARGB32);
    image.fill(QColor(0x5a, 0x6b, 0x7d));
    QPainter painter(&image);
    painter.fillRect(QRect(1, 1, contents.width(), CaptionHeight - 1), QColor(0x2f, 0x4a, 0x6b));
    painter.setPen(Qt::white);
    QFont font = window->font();
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRect(10, 1, contents.width() - 20, CaptionHeight - 1), Qt::AlignVCenter | Qt::AlignLeft,
                     window->windowTitle());
    painter.drawPixmap(1, CaptionHeight, contents);
    return image;
}

} // namespace kv
