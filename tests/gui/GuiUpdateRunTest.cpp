// Whole update runs through the window's commands against the simulated receiver: to the "Completed!"
// box, and to each early ending (a lost port, a stall, a stop signal), which shows its box (a signal none)
// and leaves the commands right.
#include "GuiHarness.h"
#include "PtyPeer.h"
#include "gui/UpdateForm.h"
#include "guicommon/DataFolders.h"
#include "guicommon/SimReceiver.h"
#include "platform/Text.h"
#include "protocol/Handshake.h"
#include "update/FirmwareStore.h"
#include "update/Sha256.h"

#include <QListWidget>
#include <QProcess>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>
#include <fstream>
#include <unistd.h>

namespace kv::test {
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

// Starts the simulated receiver and maps COM3 to it, the stored port.
bool StartSim(SimReceiver& sim, test::GuiHarness& harness, const QStringList& arguments) {
    const QString terminal = sim.Start(arguments);
    if (terminal.isEmpty())
        return false;
    harness.Overrides[3] = terminal.toStdString();
    return harness.Settings.WriteString(kv::CompanyKey, L"PortOfMonitor", L"COM3");
}

// The window on COM3, mapped to the simulated receiver started with these arguments, and shown; no window
// when the receiver did not start.
struct WindowOnSim {
    explicit WindowOnSim(const QStringList& arguments) {
        if (!StartSim(Sim, Harness, arguments))
            return;
        Window = Harness.Open();
        Window->show();
    }
    test::GuiHarness Harness;
    SimReceiver Sim{KVSIM_PATH};
    std::unique_ptr<MainWindow> Window;
};

} // namespace

class GuiUpdateRunTest : public QObject {
    Q_OBJECT

private slots:
    void WholeRunAgainstTheSimulatedReceiver() {
        WindowOnSim on({"--part", "QT"});
        QVERIFY(on.Window);
        auto& [harness, sim, window] = on;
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
        QVERIFY(sim.Process.waitForFinished(30000));
        QCOMPARE(sim.Process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.Process.exitCode(), 0);
    }

    void APortLostInTheTransferShowsItsBoxAndDisconnects() {
        // The receiver hangs up when the 41st block (address 40 * 128) arrives.
        WindowOnSim on({"--part", "QT", "--hangup-after", "40"});
        QVERIFY(on.Window);
        auto& [harness, sim, window] = on;
        QSignalSpy lost(window.get(), &MainWindow::PortLost);
        window->ToolAction(ID_FIRMWARE_UPDATE)->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 60000);
        QCOMPARE(lost.at(0).at(0).toInt(), 3);

        const QString text = "port lost: COM3 went away at block address 1400";
        QCOMPARE(harness.Boxes.Boxes.size(), std::size_t(1));
        QCOMPARE(QString::fromStdWString(harness.Boxes.Boxes[0].Text), text);
        QCOMPARE(harness.Boxes.Boxes[0].Icon, BoxIcon::Error);
        QCOMPARE(Items(window->GetForm()->MessageList()).last(2), QStringList({"Address: 1400", text}));
        test::ExpectCommandStates(*window, false);
        QCOMPARE(window->windowTitle(), QString("没有连接 [test firmware]"));
        QVERIFY(!harness.Loop.IsTimerRunning(&window->GetFrame(), StallTimerId));
        // The receiver hung up on request, after 40 blocks had arrived intact.
        QTRY_COMPARE_WITH_TIMEOUT(sim.Process.state(), QProcess::NotRunning, 30000);
        QCOMPARE(sim.Process.exitCode(), 3);
    }

    void APortLostInTheHandshakeShowsItsBoxAndDisconnects() {
        test::GuiHarness harness;
        test::PtyPeer com1;
        // COM1 is a link to the terminal, as a serial adapter's by-id name is: it goes with the device. The
        // terminal's own number is freed when it hangs up and may come back at once as another test's.
        const std::string link = harness.Config.filePath("com1").toStdString();
        QVERIFY(symlink(com1.SlavePath().c_str(), link.c_str()) == 0);
        harness.Overrides[1] = link;
        auto window = harness.Open();
        window->show();
        window->MenuAction(ID_FIRMWARE_UPDATE)->trigger();
        // The handshake is going out (the window keeps running while the peer looks).
        bool handshake = false;
        QTRY_VERIFY_WITH_TIMEOUT(
            handshake || (handshake = com1.ReadFrame(std::chrono::milliseconds(20)).has_value()), 20000);
        com1.HangUp();
        QVERIFY(unlink(link.c_str()) == 0);
        QTRY_COMPARE_WITH_TIMEOUT(harness.Boxes.Boxes.size(), std::size_t(1), 20000);
        QCOMPARE(harness.Boxes.Boxes[0].Text, std::wstring(L"port lost: COM1 went away"));
        QCOMPARE(window->GetView().GetLines().back(), std::wstring(L"port lost: COM1 went away"));
        test::ExpectCommandStates(*window, false);
        QVERIFY(!harness.Loop.IsTimerRunning(&window->GetFrame(), HandshakeTimerId));

        // The device is gone: Connect says why and stays available.
        window->MenuAction(ID_CONNECT)->trigger();
        test::ExpectCommandStates(*window, false);
        QCOMPARE(harness.Boxes.Boxes.size(), std::size_t(2));
        QCOMPARE(harness.Boxes.Boxes[1].Text, AnsiToWide(window->GetFrame().GetConnectError()));
    }

    // A stop signal ends the transfer where it stands and releases the port, with no box.
    void ASignalStopsTheRunUnderWay() {
        WindowOnSim on({"--part", "QT", "--pace"});
        QVERIFY(on.Window);
        auto& [harness, sim, window] = on;
        window->ToolAction(ID_FIRMWARE_UPDATE)->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(window->GetView().GetBlockAddress().has_value(), 30000);

        window->StopForSignal();
        test::ExpectCommandStates(*window, false);
        QVERIFY(!window->GetView().GetBlockAddress());
        QVERIFY(!harness.Loop.IsTimerRunning(&window->GetFrame(), StallTimerId));
        QVERIFY(!harness.Loop.IsTimerRunning(&window->GetFrame(), HandshakeTimerId));
        QVERIFY(harness.Boxes.Boxes.empty());
        // The line closed in the middle: the receiver says that the firmware did not arrive whole.
        QTRY_COMPARE_WITH_TIMEOUT(sim.Process.state(), QProcess::NotRunning, 30000);
        QCOMPARE(sim.Process.exitCode(), 1);
    }

    // The settings ask for a signed list and its key cannot be read: the run is refused before its first
    // block, and the box says which check failed in the window's language, then the problem line itself.
    void AListWhoseSignatureCannotBeCheckedRefusesTheRunInTheWindowsLanguage() {
        test::GuiHarness harness;
        SimReceiver sim(KVSIM_PATH);
        QVERIFY(StartSim(sim, harness, {"--part", "QT"}));
        const std::string list = harness.Config.filePath("SHA256SUMS").toStdString();
        {
            std::ofstream sums(list);
            const FirmwareStore builtIn = FirmwareStore::BuiltIn();
            for (const StoredFirmware& firmware : builtIn.All())
                sums << Sha256Hex({firmware.Bytes}) << "  " << firmware.Name << ".bin\n";
        }
        const std::string key = harness.Config.filePath("release.pem").toStdString(); // never written
        QVERIFY(harness.Settings.WriteString(ProgramKey, L"FirmwareSums", AnsiToWide(list)));
        QVERIFY(harness.Settings.WriteString(ProgramKey, L"FirmwareSumsKey", AnsiToWide(key)));
        QTranslator pack;
        QVERIFY(pack.load("KvUpdateChs", KV_TEXT_PACK_DIR));
        QCoreApplication::installTranslator(&pack);
        InstallCoreTextTranslator();
        auto window = harness.Open();
        window->show();
        window->ToolAction(ID_FIRMWARE_UPDATE)->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(harness.Boxes.Boxes.size(), std::size_t(1), 60000);
        SetTextTranslator(nullptr);
        QCoreApplication::removeTranslator(&pack);

        const QString text = QString::fromStdWString(harness.Boxes.Boxes[0].Text);
        QVERIFY2(text.contains(QString::fromStdString("key unreadable: cannot read " + key)),
                 qPrintable(text));
        QVERIFY2(text.endsWith(QString::fromUtf8("\n无法读取发布密钥。")), qPrintable(text));
        QVERIFY(!window->GetView().GetBlockAddress());
        window->MenuAction(ID_STOP)->trigger();
        // Nothing reached the receiver: it ends as one that got no image.
        QVERIFY(sim.Process.waitForFinished(30000));
        QCOMPARE(sim.Process.exitCode(), 1);
    }

    void AStallShowsItsBoxAndStopsTheRun() {
        // The acknowledgement of the 20th block (address 19 * 128) never comes.
        WindowOnSim on({"--part", "QT", "--drop-ack", "20"});
        QVERIFY(on.Window);
        auto& [harness, sim, window] = on;
        window->GetFrame().SetStallSeconds(3);
        window->ToolAction(ID_FIRMWARE_UPDATE)->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(harness.Boxes.Boxes.size(), std::size_t(1), 60000);

        const QString text = "stalled: no answer from the receiver for 3 s at block address 980";
        QCOMPARE(QString::fromStdWString(harness.Boxes.Boxes[0].Text), text);
        QCOMPARE(harness.Boxes.Boxes[0].Icon, BoxIcon::Error);
        QCOMPARE(Items(window->GetForm()->MessageList()).last(2), QStringList({"Address: 980", text}));
        // The run has stopped; the port stays open for the next Update.
        test::ExpectCommandStates(*window, true);
        QVERIFY(!harness.Loop.IsTimerRunning(&window->GetFrame(), StallTimerId));
        QVERIFY(!harness.Loop.IsTimerRunning(&window->GetFrame(), HandshakeTimerId));
        QVERIFY(!window->GetView().GetBlockAddress());
        window->MenuAction(ID_STOP)->trigger();
        sim.Process.kill();
        sim.Process.waitForFinished(30000);
    }
};

} // namespace kv::test

QTEST_MAIN(kv::test::GuiUpdateRunTest)
#include "GuiUpdateRunTest.moc"
