// What the offscreen screenshot drivers of both windows share: their start (arguments, the offscreen
// platform, quiet platform messages), the Chinese texts, waiting on the event loop, and a window framed as
// the desktop shows it. The window benchmarks start on the same offscreen platform.
#pragma once

#include <QImage>
#include <QString>
#include <QtGlobal>
#include <functional>

class QTranslator;
class QWidget;

namespace kv {

// The height of the caption bar that Framed draws.
inline constexpr int CaptionHeight = 26;

// A message handler that drops the offscreen platform's notes on what it cannot do (raise a window, grab
// the keyboard) and prints everything else.
void QuietMessages(QtMsgType type, const QMessageLogContext& context, const QString& message);

// A driver's arguments are KVSIM and OUTPUT_FOLDER: false, with the usage on stderr, when they are not.
bool HasDriverArguments(int argc, const char* program);

// Before the QApplication exists: the offscreen platform unless QT_QPA_PLATFORM names another, and
// QuietMessages.
void UseQuietOffscreenPlatform();

// Installs the Chinese text pack, and Qt's own Chinese texts when they are found, as the windows do;
// false, said on stderr, when the pack is not found.
bool InstallChineseTexts(QTranslator& pack, QTranslator& qtTexts, const char* program);

// Keeps the event loop running until done() holds or the time is up; false when it did not hold.
bool WaitFor(const std::function<bool()>& done, int timeoutMs);

// A top-level window as the desktop shows it: its contents under a plain caption bar with its title.
QImage Framed(QWidget* window);

} // namespace kv
