#include "gui/QtMessageLoop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimerEvent>
#include <algorithm>

namespace kv {

namespace {

// One of these per posted message. A wake whose message was already taken by the one-message pump, or
// dropped by Forget, finds the queue without it and dispatches the next one or nothing: there are never
// fewer wakes on their way than messages queued.
QEvent::Type WakeEventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

} // namespace

void QtMessageLoop::Post(Window* target, std::uint32_t message, WParam wParam, LParam lParam) {
    Queue.Push(target, message, wParam, lParam);
    QCoreApplication::postEvent(this, new QEvent(WakeEventType()));
}

void QtMessageLoop::SetTimer(Window* target, std::uint32_t id, std::chrono::milliseconds period) {
    KillTimer(target, id);
    Timers.push_back({target, id, startTimer(period)});
}

void QtMessageLoop::KillTimer(Window* target, std::uint32_t id) {
    std::erase_if(Timers, [&](const Timer& t) {
        if (t.Target != target || t.Id != id)
            return false;
        killTimer(t.QtId);
        return true;
    });
}

bool QtMessageLoop::IsTimerRunning(const Window* target, std::uint32_t id) const {
    return std::any_of(Timers.begin(), Timers.end(),
                       [&](const Timer& t) { return t.Target == target && t.Id == id; });
}

bool QtMessageLoop::PumpOneMessage() {
    return Queue.DispatchOne();
}

void QtMessageLoop::Sleep(std::chrono::milliseconds duration) {
    QThread::msleep(static_cast<unsigned long>(duration.count()));
}

void QtMessageLoop::Forget(const Window* target) {
    Queue.Forget(target);
    std::erase_if(Timers, [&](const Timer& t) {
        if (t.Target != target)
            return false;
        killTimer(t.QtId);
        return true;
    });
}

std::size_t QtMessageLoop::QueuedCount() const {
    return Queue.Size();
}

bool QtMessageLoop::event(QEvent* event) {
    if (event->type() != WakeEventType())
        return QObject::event(event);
    static_cast<void>(Queue.DispatchOne()); // a wake whose message is gone finds nothing, as it should
    return true;
}

void QtMessageLoop::timerEvent(QTimerEvent* event) {
    auto timer = std::find_if(Timers.begin(), Timers.end(),
                              [&](const Timer& t) { return t.QtId == event->timerId(); });
    if (timer == Timers.end())
        return;
    // The handler may stop or restart this very timer; it gets copies.
    Window* target = timer->Target;
    WParam id = timer->Id;
    target->WindowProc(WM_TIMER, id, 0);
}

} // namespace kv
