// The window thread's message service on Qt's event loop, for the desktop application. Posted messages
// wait in our own queue and wake the GUI thread with one event each; window timers are QObject timers.
#pragma once

#include "platform/MessageLoop.h"
#include "platform/PostedQueue.h"

#include <QObject>
#include <cstddef>
#include <vector>

namespace kv {

class QtMessageLoop final : public QObject, public MessageLoop {
    Q_OBJECT

public:
    explicit QtMessageLoop(QObject* parent = nullptr) : QObject(parent) {}

    // Thread-safe (the serial engine's read thread posts its notices here).
    void Post(Window* target, std::uint32_t message, WParam wParam, LParam lParam) override;
    void SetTimer(Window* target, std::uint32_t id, std::chrono::milliseconds period) override;
    void KillTimer(Window* target, std::uint32_t id) override;
    bool IsTimerRunning(const Window* target, std::uint32_t id) const override;
    // Dispatches the oldest queued message, if any; Qt's own events are left to the event loop.
    bool PumpOneMessage() override;
    void Sleep(std::chrono::milliseconds duration) override;
    void Forget(const Window* target) override;

    // Messages posted and not yet dispatched.
    std::size_t QueuedCount() const;

protected:
    bool event(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    struct Timer {
        Window* Target;
        std::uint32_t Id;
        int QtId;
    };

    PostedQueue Queue;
    std::vector<Timer> Timers; // window thread only
};

} // namespace kv
