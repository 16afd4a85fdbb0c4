// What the offscreen screenshot drivers of both windows share: quiet platform messages, waiting on the
// event loop, and a window framed as the desktop shows it.
#pragma once

#include <QImage>
#include <QString>
#include <QtGlobal>
#include <functional>

class QWidget;

namespace kv {

// The height of the caption bar that Framed draws.
inline constexpr int CaptionHeight = 26;

// A message handler that drops the offscreen platform's notes on what it cannot do (raise a window, grab
// the keyboard) and prints everything else.
void QuietMessages(QtMsgType type, const QMessageLogContext& context, const QString& message);

// Keeps the event loop running until done() holds or the time is up; false when it did not hold.
bool WaitFor(const std::function<bool()>& done, int timeoutMs);

// A top-level window as the desktop shows it: its contents under a plain caption bar with its title.
QImage Framed(QWidget* window);

} // namespace kv
