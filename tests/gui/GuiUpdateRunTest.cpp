// Whole update runs through the window's commands: against the simulated receiver to the "Completed!"
// box, and with the port vanishing while connected.
#include "GuiHarness.h"
#include "PtyPeer.h"
#include "gui/UpdateForm.h"

#include <QListWidget>
#include <QProcess>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>

namespace kv {
namespace {

QStringList Items(const QListWidget* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items << list->item(i)->text();
    return items;
}

QStringList Lines(const std::vector<std::wstring>& lines) {
    QStringList texts;
    for (const std::wstring& line : lines)
        texts << QString::fromStdWString(line);
    return texts;
}

} // namespace

class GuiUpdateRunTest : public QObject {
    Q_OBJECT

private slots:
    void WholeRunAgainstTheSimulatedReceiver() {
        test::GuiHarness harness;
        QProcess sim;
        sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sim.start(KVSIM_PATH, {"--part", "QT"});
        QVERIFY(sim.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(sim.canReadLine(), 20000);
        setenv("KVUPLOADER_COM3", sim.readLine().trimmed().constData(), 1);
        harness.Settings.WriteString(test::SettingsKey, L"PortOfMonitor", L"COM3");

        auto window = harness.Open();
        window->show();
        QVERIFY(window->GetFrame().IsConnected());
        // Lines of earlier runs stay above; the newest line must still be in sight.
        constexpr int Earlier = 20;
        for (int i = 0; i < Earlier; ++i)
            window->GetView().AddLine(L"earlier run");
        QSignalSpy completed(window.get(), &MainWindow::RunCompleted);
        window->ToolAction(ID_FIRMWARE_UPDATE)->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(completed.count(), 1, 120000);

        QListWidget* list = window->GetForm()->MessageList();
        QCOMPARE(Items(list), Lines(window->GetView().GetLines()));
        const QStringList items = Items(list).mid(Earlier);
        QCOMPARE(items.size(), 7);
        QCOMPARE(items.mid(0, 4),
                 QStringList({"----------------------------------------- ", "Your serial port is COM3",
                              "Begin update, please open the receiver again ...", "Begin update QT..."}));
        // The last of 329 blocks of segment 24 (after 105 of segment 25) stands at 328 * 128.
        QCOMPARE(items.mid(4),
                 QStringList({"Address: A400", "Completed!", "-----------------------------------------"}));
        const QRect last = list->visualItemRect(list->item(list->count() - 1));
        QVERIFY(last.top() >= 0 && last.bottom() < list->viewport()->height());

        QProgressBar* progress = window->GetForm()->ProgressBar();
        QCOMPARE(progress->maximum(), 55986);
        QCOMPARE(progress->value(), 55986);

        QCOMPARE(harness.Boxes.Boxes.size(), std::size_t(1));
        QCOMPARE(harness.Boxes.Boxes[0].Text, std::wstring(L"Completed!"));
        QCOMPARE(harness.Boxes.Boxes[0].Caption, std::wstring(L"Korvalen Loader"));

        // Stop closes the line; the receiver then says whether every block arrived intact.
        window->MenuAction(ID_STOP)->trigger();
        QVERIFY(sim.waitForFinished(30000));
        QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.exitCode(), 0);
    }

    void PortVanishingWhileConnectedLeavesTheWindowUsable() {
        test::GuiHarness harness;
        test::PtyPeer com1;
        com1.MapAs(1);
        auto window = harness.Open();
        window->show();
        QSignalSpy lost(window.get(), &MainWindow::PortLost);
        window->MenuAction(ID_FIRMWARE_UPDATE)->trigger();
        // The handshake is going out (the window keeps running while the peer looks).
        bool handshake = false;
        QTRY_VERIFY_WITH_TIMEOUT(
            handshake || (handshake = com1.ReadFrame(std::chrono::milliseconds(20)).has_value()), 20000);
        com1.HangUp();
        QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 20000);
        QCOMPARE(lost.at(0).at(0).toInt(), 1);

        // Still connected until Stop, as the system has it; the commands keep working.
        QVERIFY(window->GetFrame().IsConnected());
        QVERIFY(window->MenuAction(ID_STOP)->isEnabled());
        window->MenuAction(ID_STOP)->trigger();
        QVERIFY(!window->GetFrame().IsConnected());
        QCOMPARE(window->windowTitle(), QString("没有连接"));
        window->MenuAction(ID_CONNECT)->trigger();
        QVERIFY(!window->GetFrame().IsConnected());
        QVERIFY(window->MenuAction(ID_CONNECT)->isEnabled());
    }
};

} // namespace kv

QTEST_MAIN(kv::GuiUpdateRunTest)
#include "GuiUpdateRunTest.moc"
