// The Qt message loop adapter: posted messages from another thread, the one-message pump, Forget, and
// window timers.
#include "gui/QtMessageLoop.h"

#include <QTest>
#include <QThread>
#include <thread>
#include <vector>

namespace kv::test {
namespace {

struct Seen {
    std::uint32_t Message;
    WParam W;
    QThread* Thread;
};

class RecordingWindow final : public Window {
public:
    using Window::Window;
    LResult WindowProc(std::uint32_t message, WParam wParam, LParam) override {
        Messages.push_back({message, wParam, QThread::currentThread()});
        return 0;
    }
    std::vector<Seen> Messages;
};

constexpr std::uint32_t RxChar = 1031;

} // namespace

class QtMessageLoopTest : public QObject {
    Q_OBJECT

private slots:
    void PostedMessagesArriveInOrderOnTheWindowThread() {
        QtMessageLoop loop;
        RecordingWindow window(loop);
        constexpr int Count = 2000;
        std::thread reader([&] {
            for (int i = 0; i < Count; ++i)
                window.PostMessage(RxChar, static_cast<WParam>(i), 3);
        });
        reader.join();
        QTRY_COMPARE(window.Messages.size(), std::size_t(Count));
        for (int i = 0; i < Count; ++i) {
            QCOMPARE(window.Messages[i].Message, RxChar);
            QCOMPARE(window.Messages[i].W, WParam(i));
            QCOMPARE(window.Messages[i].Thread, QThread::currentThread());
        }
    }

    void PumpDispatchesAtMostOneMessage() {
        QtMessageLoop loop;
        RecordingWindow window(loop);
        QVERIFY(!loop.PumpOneMessage());
        for (WParam i = 0; i < 3; ++i)
            window.PostMessage(RxChar, i, 1);
        QVERIFY(loop.PumpOneMessage());
        QCOMPARE(window.Messages.size(), std::size_t(1));
        QCOMPARE(loop.QueuedCount(), std::size_t(2));
        // The wakes of the three posts still come; they find two messages, each dispatched once.
        QTRY_COMPARE(window.Messages.size(), std::size_t(3));
        QCoreApplication::processEvents();
        QCOMPARE(window.Messages.size(), std::size_t(3));
        QCOMPARE(window.Messages[2].W, WParam(2));
    }

    void ForgetDropsQueuedMessagesAndTimersOfItsTarget() {
        QtMessageLoop loop;
        RecordingWindow leaving(loop);
        RecordingWindow staying(loop);
        leaving.PostMessage(RxChar, 1, 1);
        staying.PostMessage(RxChar, 2, 1);
        leaving.PostMessage(RxChar, 3, 1);
        loop.SetTimer(&leaving, 2, std::chrono::milliseconds(1));
        loop.Forget(&leaving);
        QVERIFY(!loop.IsTimerRunning(&leaving, 2));
        QCOMPARE(loop.QueuedCount(), std::size_t(1));
        QTRY_COMPARE(staying.Messages.size(), std::size_t(1));
        QCoreApplication::processEvents();
        QVERIFY(leaving.Messages.empty());
    }

    void TimersTickWithTheirIdUntilKilled() {
        QtMessageLoop loop;
        RecordingWindow window(loop);
        loop.SetTimer(&window, 2, std::chrono::milliseconds(10));
        // Starting it again restarts it; there is still one timer with this id.
        loop.SetTimer(&window, 2, std::chrono::milliseconds(10));
        QVERIFY(loop.IsTimerRunning(&window, 2));
        QVERIFY(!loop.IsTimerRunning(&window, 3));
        QTRY_VERIFY(window.Messages.size() >= 3);
        for (const Seen& tick : window.Messages) {
            QCOMPARE(tick.Message, WM_TIMER);
            QCOMPARE(tick.W, WParam(2));
        }
        loop.KillTimer(&window, 2);
        QVERIFY(!loop.IsTimerRunning(&window, 2));
        const std::size_t ticks = window.Messages.size();
        QTest::qWait(50);
        QCOMPARE(window.Messages.size(), ticks);
    }
};

} // namespace kv::test

QTEST_GUILESS_MAIN(kv::test::QtMessageLoopTest)
#include "QtMessageLoopTest.moc"
