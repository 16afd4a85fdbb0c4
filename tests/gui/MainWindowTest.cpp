// The main window: menu 128 and its accelerators, the tool bar, the command states and captions across
// Connect and Stop, the language commands, the Port dialog, the document's New, Open and Save, the bad
// states of a port (absent, busy), the firmware source in the title and the About box, and a settings file
// that cannot be used.
#include "GuiHarness.h"
#include "OpenWatch.h"
#include "PtyPeer.h"
#include "gui/AboutDialog.h"
#include "gui/HelpWindow.h"
#include "gui/PortDialog.h"
#include "gui/UpdateForm.h"
#include "guicommon/DataFolders.h"
#include "platform/ComDevice.h"
#include "platform/Text.h"
#include "view/UpdateView.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QTextBrowser>
#include <QToolBar>
#include <QTranslator>
#include <QWhatsThis>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace kv::test {
namespace {

// Collects each action's text in menu order, so one comparison checks both the captions and their
// sequence; the comparisons below expect a separator's text to be empty.
QStringList Texts(const QList<QAction*>& actions) {
    QStringList texts;
    for (const QAction* action : actions)
        texts << action->text();
    return texts;
}

// Waits until the window manager has activated the window, so that key clicks sent afterwards
// reach it. A failed QVERIFY returns only from this helper, and the caller carries on.
void ShowActive(MainWindow& window) {
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
}

// The window with COM1 on a pseudo-terminal, shown and active, then stopped: disconnected.
struct StoppedWindow {
    // The override must be set before Open, because the window connects during its creation. The
    // Stop trigger then leaves every test that uses this fixture disconnected. Members are built
    // in declaration order before this body runs, and the window, declared last, is destroyed
    // first, before the pseudo-terminal and the harness.
    StoppedWindow() {
        Harness.Overrides[1] = Com1.SlavePath();
        Window = Harness.Open();
        ShowActive(*Window);
        Window->MenuAction(ID_STOP)->trigger();
    }
    GuiHarness Harness;
    // Each test owns its own pseudo-terminal, and its slave path stands in for COM1's device.
    PtyPeer Com1;
    std::unique_ptr<MainWindow> Window;
};

// The window with COM1 and COM3 on pseudo-terminals and COM3 the stored port: connected to COM3.
struct WindowOnCom3 {
    // The stored port name is written before Open so that the start-up connect picks COM3 rather
    // than COM1. Its result is checked after Open, as the comment below explains.
    WindowOnCom3() {
        Harness.Overrides[1] = Com1.SlavePath();
        Harness.Overrides[3] = Com3.SlavePath();
        const bool stored = Harness.Settings.WriteString(kv::CompanyKey, L"PortOfMonitor", L"COM3");
        Window = Harness.Open();
        QVERIFY(
            stored); // once the window is open: a failed check returns from here, and the test needs a window
    }
    GuiHarness Harness;
    // Both peers outlive the window, because the window is declared after them and destroyed
    // before them.
    PtyPeer Com1, Com3;
    std::unique_ptr<MainWindow> Window;
};

} // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    // On the bar, Update is a plain action with no submenu, and it is the same object that
    // MenuAction returns for ID_FIRMWARE_UPDATE.
    void MenuBarIsTable128() {
        test::GuiHarness harness;
        auto window = harness.Open();
        const QList<QAction*> bar = window->menuBar()->actions();
        QCOMPARE(Texts(bar), QStringList({"Connect(&C)", "&Update", "&Language", "&Help"}));
        QVERIFY(bar[0]->menu() && !bar[1]->menu() && bar[2]->menu() && bar[3]->menu());
        QCOMPARE(bar[1], window->MenuAction(ID_FIRMWARE_UPDATE));

        const QList<QAction*> connection = bar[0]->menu()->actions();
        // The "\tShift+F1" is part of the Connect caption's text. It is not a shortcut, as the
        // next test shows.
        QCOMPARE(Texts(connection), QStringList({"Connect\tShift+F1", "Stop", "", "&Setup", "&Exit"}));
        QVERIFY(connection[2]->isSeparator());
        QCOMPARE(Texts(bar[2]->menu()->actions()), QStringList({"&English", "&Chinese"}));
        QVERIFY(window->MenuAction(ID_LANGUAGE_ENGLISH)->isCheckable());
        QVERIFY(window->MenuAction(ID_LANGUAGE_CHINESE)->isCheckable());
        const QList<QAction*> help = bar[3]->menu()->actions();
        QCOMPARE(Texts(help), QStringList({"&Help", "", "&About Korvalen Uploader..."}));
        QVERIFY(help[1]->isSeparator());

        // Context help knows every command.
        for (QAction* action : connection + bar + help)
            QVERIFY2(action->isSeparator() || action->menu() || !action->whatsThis().isEmpty(),
                     qPrintable(action->text()));
    }

    // The comparison is order-sensitive, so the four shortcuts must be found in exactly this
    // sequence.
    void OnlyEscCtrlNCtrlOAndCtrlSAreBound() {
        test::GuiHarness harness;
        auto window = harness.Open();
        QList<QKeySequence> keys;
        for (const QShortcut* shortcut : window->findChildren<QShortcut*>())
            keys << shortcut->key();
        QCOMPARE(keys, QList<QKeySequence>({QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_N),
                                            QKeySequence(Qt::CTRL | Qt::Key_O),
                                            QKeySequence(Qt::CTRL | Qt::Key_S)}));
        // Shift+F1 is only shown beside Connect; no action carries a key.
        for (const QAction* action : window->findChildren<QAction*>())
            QVERIFY2(action->shortcuts().isEmpty(), qPrintable(action->text()));
    }

    // The translator is in force only while the window is created. The captions built then stay
    // translated after it is removed. The title's "Untitled - KvUploader" part and the release
    // list's "Receiver:" line stay English, which shows that only this program's added texts
    // follow the pack.
    void ChineseTextPackTranslatesMenusAndTips() {
        QTranslator pack;
        QVERIFY(pack.load("KvUpdateChs", KV_TEXT_PACK_DIR));
        QCoreApplication::installTranslator(&pack);
        test::GuiHarness harness;
        auto window = harness.Open();
        QCoreApplication::removeTranslator(&pack);
        const QList<QAction*> bar = window->menuBar()->actions();
        QCOMPARE(Texts(bar), QStringList({"连接(&C)", "升级(&U)", "语言(&L)", "帮助(&H)"}));
        QCOMPARE(Texts(bar[0]->menu()->actions()),
                 QStringList({"连接\tShift+F1", "停止", "", "设置(&S)", "退出(&E)"}));
        QCOMPARE(window->ToolAction(ID_FIRMWARE_UPDATE)->toolTip(), QString("升级"));
        // The system's own texts stay as they are; what this program adds to them follows the pack.
        QCOMPARE(window->windowTitle(), QString("Untitled - KvUploader [测试固件]"));
        QCOMPARE(window->GetForm()->ReleaseList()->text().split('\n').first(), QString("Receiver:"));
    }

    // The texts this program added to the window, made in kvcore, follow the pack too: why a port cannot
    // be opened, the stall and lost-port lines, the refusal of test images, the settings file's warning.
    void ChineseTextPackTranslatesTheTextsAddedToTheWindow() {
        // Here kvcore's own translator is installed as well, since the expected texts below come
        // from kvcore and not from the window.
        QTranslator pack;
        QVERIFY(pack.load("KvUpdateChs", KV_TEXT_PACK_DIR));
        QCoreApplication::installTranslator(&pack);
        InstallCoreTextTranslator();
        test::GuiHarness harness;
        // A FIFO at the settings path makes the settings file unusable, which yields the warning
        // box. No COM override is set, so the automatic connect fails too; the expected text shows
        // COM1's device as /nonexistent/tty.
        QCOMPARE(mkfifo(harness.Settings.Path().c_str(), 0600), 0);
        auto window = harness.Open();
        window->show();
        // Both boxes appear only after show, the settings warning first and the connect error
        // second.
        QTRY_COMPARE(harness.Boxes.Boxes.size(), std::size_t(2));
        const std::wstring warning = harness.Boxes.Boxes[0].Text;
        const std::wstring connectError = harness.Boxes.Boxes[1].Text;
        // Both texts are produced while the translators are still in force; the values are example
        // block addresses and a port number.
        const std::wstring stalled = StalledText(0x1E0, 10);
        const std::wstring lost = PortLostText(3, 0x76C);
        // The core translator is cleared before the English check below. Without that, the check
        // would still see Chinese.
        SetTextTranslator(nullptr);
        QCoreApplication::removeTranslator(&pack);

        QCOMPARE(warning, L"设置文件 " + harness.Settings.Path().wstring() +
                              L" 不是普通文件：该文件保持原样，本次运行的设置只保存在内存中");
        // Only the prefix is compared, because the system's error text in the parentheses may
        // vary.
        QVERIFY2(connectError.find(L"COM1: /nonexistent/tty: 没有此设备 (") == 0,
                 qPrintable(QString::fromStdWString(connectError)));
        QCOMPARE(stalled, std::wstring(L"停滞：在数据块地址 1E0 处，接收机 10 秒内没有应答"));
        QCOMPARE(lost, std::wstring(L"端口丢失：COM3 在数据块地址 76C 处断开"));
        // Without the translator, as on the command line, they stay English.
        QCOMPARE(StalledText(0x1E0, 10),
                 std::wstring(L"stalled: no answer from the receiver for 10 s at block address 1E0"));
    }

    // Qt's own dialog texts come from a separate translator. The non-native file dialog is chosen
    // so that its label comes from Qt and not from the platform. Both texts are captured before
    // the translator is removed.
    void QtsOwnTextsAreChineseToo() {
        QTranslator qtTexts;
        QVERIFY(LoadQtChineseTexts(qtTexts));
        QCoreApplication::installTranslator(&qtTexts);
        QMessageBox box(QMessageBox::Information, "Korvalen Loader", "Completed!", QMessageBox::Ok);
        const QString ok = box.button(QMessageBox::Ok)->text();
        QFileDialog dialog;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        const QString fileName = dialog.labelText(QFileDialog::FileName);
        QCoreApplication::removeTranslator(&qtTexts);
        QCOMPARE(ok, QString("确定"));
        // Only a change from the English label is required, so the exact Chinese wording of this
        // Qt text is not pinned.
        QVERIFY2(fileName != "File &name:", qPrintable(fileName));
    }

    // A separator contributes an empty tip, so each tip keeps its button's position in the list.
    void ToolBarHasFiveButtonsWithTips() {
        test::GuiHarness harness;
        auto window = harness.Open();
        QToolBar* tools = window->GetToolBar();
        const QList<QAction*> actions = tools->actions();
        QStringList tips;
        for (const QAction* action : actions)
            tips << (action->isSeparator() ? QString() : action->toolTip());
        QCOMPARE(tips, QStringList({"Connect", "Stop", "", "Update", "", "About", "Help"}));
        // The icon size is fixed at 33 by 33, and the bar may be moved to any area but starts at
        // the top.
        QCOMPARE(tools->iconSize(), QSize(33, 33));
        QVERIFY(tools->isMovable());
        QCOMPARE(tools->allowedAreas(), Qt::AllToolBarAreas);
        QCOMPARE(window->toolBarArea(tools), Qt::TopToolBarArea);
        // Context help on a button tells what its command does.
        for (QAction* action : actions)
            QVERIFY(action->isSeparator() ||
                    (!action->icon().isNull() && !action->whatsThis().isEmpty() &&
                     tools->widgetForAction(action)->whatsThis() == action->whatsThis()));
        QVERIFY(!window->GetForm()->MessageList()->whatsThis().isEmpty());
        QVERIFY(!window->GetForm()->ProgressBar()->whatsThis().isEmpty());

        // The help button enters What's This mode, and leaving it at once keeps later tests from
        // running in that mode.
        window->ToolAction(ID_CONTEXT_HELP)->trigger();
        QVERIFY(QWhatsThis::inWhatsThisMode());
        QWhatsThis::leaveWhatsThisMode();
    }

    // Each of the four closers is tried on a fresh box. Esc, Return, Enter and the close box must
    // each end the dialog, since it has no buttons to press.
    void AboutBoxHasNoButtonsAndClosesWithEscEnterOrTheCloseBox() {
        test::GuiHarness harness;
        auto window = harness.Open();
        const std::function<void(QWidget*)> ends[] = {
            [](QWidget* box) { QTest::keyClick(box, Qt::Key_Escape); },
            [](QWidget* box) { QTest::keyClick(box, Qt::Key_Return); },
            [](QWidget* box) { QTest::keyClick(box, Qt::Key_Enter); },
            [](QWidget* box) { box->close(); },
        };
        for (const auto& end : ends) {
            bool seen = false;
            // WhenModal runs the callback once the modal box appears, while trigger is still
            // blocked inside it. The seen flag proves the callback, and with it the checks inside,
            // actually ran.
            test::WhenModal([&](QWidget* modal) {
                seen = true;
                QVERIFY(qobject_cast<AboutDialog*>(modal));
                QCOMPARE(modal->windowTitle(), QString("About Korvalen Update"));
                QVERIFY(modal->findChildren<QAbstractButton*>().isEmpty());
                end(modal);
            });
            window->MenuAction(ID_APP_ABOUT)->trigger(); // returns once the box has closed
            QVERIFY(seen);
        }
    }

    // The help window is a child of the main window. An empty box list shows that opening the page
    // raised no error.
    void HelpOpensTheContentsPage() {
        test::GuiHarness harness;
        auto window = harness.Open();
        window->MenuAction(ID_HELP_FINDER)->trigger();
        auto* help = window->findChild<HelpWindow*>();
        QVERIFY(help && help->isVisible());
        QVERIFY(help->Browser()->source().path().endsWith("/help/index.html"));
        QCOMPARE(help->Browser()->documentTitle(), QString("KvUploader Help"));
        QVERIFY(harness.Boxes.Boxes.empty());
    }

    // ReleaseListText is static and gives the raw text with tabs. The label shows it with the tabs
    // expanded.
    void FormShowsTheReleaseList() {
        test::GuiHarness harness;
        auto window = harness.Open();
        QCOMPARE(UpdateForm::ReleaseListText(), QString("Receiver:\nQ87\t\t2011-11-08\nQ31Cm\t\t2013-09-23\n"
                                                        "Q87Dm\t\t2014-06-24\nQ87_Q88m\t2014-04-01\n"
                                                        "Q705\t\t2014-02-28\nQ88N\t\t2014-02-28\n"
                                                        "Release Time:   2014-06-24"));
        // Tabs stop every eight cells, so the dates stand in one column.
        const QStringList shown = window->GetForm()->ReleaseList()->text().split('\n');
        // "Q87" has 3 characters; the first tab moves to column 8 and the second to 16, so 13
        // spaces follow. "Q87_Q88m" fills 8 columns, and its single tab moves to 16 with 8 spaces.
        // Both dates therefore start at column 16.
        QCOMPARE(shown[1], QString("Q87             2011-11-08"));
        QCOMPARE(shown[4], QString("Q87_Q88m        2014-04-01"));
        QCOMPARE(window->GetForm()->MessageList()->selectionMode(), QAbstractItemView::ExtendedSelection);
    }

    // Passing true as the second argument overwrites the last item's text instead of appending.
    // After two appends and two replacements the list still holds two items, and the second one is
    // the very same item object.
    void ReplacedLineReusesTheLastItem() {
        UpdateForm form;
        form.AddLine("Begin update QT...", false);
        form.AddLine("Address: 0", false);
        QListWidgetItem* last = form.MessageList()->item(1);
        form.AddLine("Address: 80", true);
        form.AddLine("Address: 100", true);
        QCOMPARE(form.MessageList()->count(), 2);
        QCOMPARE(form.MessageList()->item(1), last);
        QCOMPARE(last->text(), QString("Address: 100"));
    }

    // "beyond int": an upper of 0xFFFFFFFF does not fit an int, so both the maximum and the value
    // are halved, and 3/4 of 2^32 becomes 3/4 of 2^31. "empty firmware": an upper of 0 becomes a
    // maximum of 1, which avoids a 0..0 range, since Qt draws that as a busy bar. "past the end":
    // the position is clamped to the upper bound.
    void ProgressBarTakesEveryRange_data() {
        QTest::addColumn<quint32>("position");
        QTest::addColumn<quint32>("upper");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("value");
        QTest::newRow("two-stage run") << 433648u << 1458308u << 1458308 << 433648;
        QTest::newRow("beyond int") << 0xC0000000u << 0xFFFFFFFFu << 0x7FFFFFFF << 0x60000000;
        QTest::newRow("empty firmware") << 0u << 0u << 1 << 0;
        QTest::newRow("past the end") << 70u << 50u << 50 << 50;
    }

    void ProgressBarTakesEveryRange() {
        QFETCH(quint32, position);
        QFETCH(quint32, upper);
        QFETCH(int, maximum);
        QFETCH(int, value);
        UpdateForm form;
        form.SetProgress(position, upper);
        QCOMPARE(form.ProgressBar()->minimum(), 0);
        QCOMPARE(form.ProgressBar()->maximum(), maximum);
        QCOMPARE(form.ProgressBar()->value(), value);
    }

    // Menu and tool bar actions are mixed on purpose, which shows that both reach the same Connect
    // and Stop commands. The title follows the connection: the document's name, then "没有连接", then
    // "COM", with the firmware suffix kept each time.
    void StatesAndCaptionsFollowConnectAndStop() {
        test::GuiHarness harness;
        test::PtyPeer com1;
        harness.Overrides[1] = com1.SlavePath();
        auto window = harness.Open();
        // Connected during creation; the document's title named the window after that.
        test::ExpectCommandStates(*window, true);
        QCOMPARE(window->windowTitle(), QString("Untitled - KvUploader [test firmware]"));

        window->MenuAction(ID_STOP)->trigger();
        test::ExpectCommandStates(*window, false);
        QCOMPARE(window->windowTitle(), QString("没有连接 [test firmware]"));
        window->ToolAction(ID_CONNECT)->trigger();
        test::ExpectCommandStates(*window, true);
        QCOMPARE(window->windowTitle(), QString("COM [test firmware]"));
        window->ToolAction(ID_STOP)->trigger();
        test::ExpectCommandStates(*window, false);
        window->MenuAction(ID_CONNECT)->trigger();
        test::ExpectCommandStates(*window, true);
        QVERIFY(harness.Boxes.Boxes.empty());
    }

    // Structured binding works here because StoppedWindow has exactly three public data members.
    void EscConnectsOnlyWhileDisconnected() {
        StoppedWindow stopped;
        auto& [harness, com1, window] = stopped;

        QTest::keyClick(window.get(), Qt::Key_Escape);
        test::ExpectCommandStates(*window, true);
        QCOMPARE(window->windowTitle(), QString("COM [test firmware]"));
        // Connected: the command is disabled and Esc does nothing.
        window->setWindowTitle("unchanged");
        QTest::keyClick(window.get(), Qt::Key_Escape);
        test::ExpectCommandStates(*window, true);
        QCOMPARE(window->windowTitle(), QString("unchanged"));
        QVERIFY(harness.Boxes.Boxes.empty());
    }

    // No key is bound to Shift+F1, so the window stays disconnected. No box appears and no file
    // dialog is asked for.
    void ShiftF1DoesNothing() {
        StoppedWindow stopped;
        auto& [harness, com1, window] = stopped;
        QTest::keyClick(window.get(), Qt::Key_F1, Qt::ShiftModifier);
        test::ExpectCommandStates(*window, false);
        QCOMPARE(window->windowTitle(), QString("没有连接 [test firmware]"));
        QVERIFY(harness.Boxes.Boxes.empty());
        QVERIFY(harness.Files.Asked.isEmpty());
    }

    // No override is set, so every COM name is absent, and the failed automatic connect is shown
    // as a box once the window is active.
    void CtrlNCtrlOAndCtrlSReachTheDocument() {
        test::GuiHarness harness;
        auto window = harness.Open();
        ShowActive(*window);
        // Every COM name is absent: once the window is up it says that the automatic connect failed.
        QTRY_COMPARE(harness.Boxes.Boxes.size(), std::size_t(1));
        QVERIFY(harness.Boxes.Boxes[0].Text.starts_with(L"COM1"));
        harness.Boxes.Boxes.clear();
        QTemporaryDir folder;
        const QString withData = folder.filePath("receiver.log");
        // The file holds 7 bytes, and the size check after Ctrl+S relies on that count.
        std::ofstream(withData.toStdString()) << "keep me";
        const QString fresh = folder.filePath("fresh.kvu");

        // The harness's file dialog hands back OpenName instead of asking the user. Its Asked list
        // records each request.
        harness.Files.OpenName = withData;
        QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(window->windowTitle(), QString("receiver.log - KvUploader [test firmware]"));
        // The file just opened becomes the first entry of the recent files list.
        QCOMPARE(harness.Startup->App.GetRecentFiles().front(), withData.toStdWString());

        // Saving a document that has a file keeps what the file holds.
        QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(std::filesystem::file_size(withData.toStdString()), std::uintmax_t(7));

        QTest::keyClick(window.get(), Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(window->windowTitle(), QString("Untitled - KvUploader [test firmware]"));
        QVERIFY(window->GetDocument().GetPathName().empty());

        // An untitled document asks for a name, proposing its title, and creates the file empty.
        harness.Files.SaveName = fresh;
        QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
        // Asked shows that Ctrl+O asked once and Ctrl+S once. The earlier Ctrl+S, on a document
        // that had a file, asked nothing.
        QCOMPARE(harness.Files.Asked, QStringList({"Open", "Save As Untitled"}));
        QCOMPARE(std::filesystem::file_size(fresh.toStdString()), std::uintmax_t(0));
        QCOMPARE(window->windowTitle(), QString("fresh.kvu - KvUploader [test firmware]"));
        QCOMPARE(harness.Startup->App.GetRecentFiles().front(), fresh.toStdWString());

        // A file that cannot be opened leaves the document as it was, with the system's message.
        harness.Files.OpenName = folder.filePath("missing");
        QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(window->windowTitle(), QString("fresh.kvu - KvUploader [test firmware]"));
        QCOMPARE(harness.Boxes.Boxes.size(), std::size_t(1));
        QVERIFY(harness.Boxes.Boxes[0].Text.starts_with(L"Failed to open document."));

        // Nothing to save, so closing asks nothing.
        window->MenuAction(ID_EXIT)->trigger();
        QVERIFY(!window->isVisible());
        QCOMPARE(harness.Boxes.Boxes.size(), std::size_t(1));
    }

    // In these rows a stored 1 marks English, nothing stored marks Chinese, and any other value,
    // here 2, marks neither.
    void LanguageCommandsTakeEffectAtTheNextStart_data() {
        QTest::addColumn<int>("stored"); // -1: nothing stored
        QTest::addColumn<bool>("englishMarked");
        QTest::addColumn<bool>("chineseMarked");
        QTest::newRow("first start") << -1 << false << true;
        QTest::newRow("English") << 1 << true << false;
        QTest::newRow("other value") << 2 << false << false;
    }

    // The marks show the language read at start-up. A command writes the new value and tells the
    // user to restart, but it never moves the marks.
    void LanguageCommandsTakeEffectAtTheNextStart() {
        QFETCH(int, stored);
        QFETCH(bool, englishMarked);
        QFETCH(bool, chineseMarked);
        test::GuiHarness harness;
        if (stored >= 0)
            QVERIFY(harness.Settings.WriteDword(kv::ProfileSettingsKey, L"UI",
                                                static_cast<std::uint32_t>(stored)));
        auto window = harness.Open();
        QAction* english = window->MenuAction(ID_LANGUAGE_ENGLISH);
        QAction* chinese = window->MenuAction(ID_LANGUAGE_CHINESE);
        auto expectMarks = [&] {
            QCOMPARE(english->isChecked(), englishMarked);
            QCOMPARE(chinese->isChecked(), chineseMarked);
        };
        expectMarks();

        // Each command writes and tells, unless its language is the one in force; marks stay as they are.
        for (int round = 0; round < 2; ++round) {
            for (QAction* command : {english, chinese}) {
                const bool inForce = command == english ? englishMarked : chineseMarked;
                const std::size_t before = harness.Boxes.Boxes.size();
                // Before each trigger, 7 is written as a sentinel. If the value is still 7
                // afterwards, the command wrote nothing.
                QVERIFY(harness.Settings.WriteDword(kv::ProfileSettingsKey, L"UI", 7));
                command->trigger();
                expectMarks();
                if (inForce) {
                    QCOMPARE(harness.Boxes.Boxes.size(), before);
                    QCOMPARE(harness.Settings.ReadDword(kv::ProfileSettingsKey, L"UI"),
                             std::optional<std::uint32_t>(7));
                    continue;
                }
                QCOMPARE(harness.Boxes.Boxes.size(), before + 1);
                const test::RecordedBox& box = harness.Boxes.Boxes.back();
                QCOMPARE(box.Caption, std::wstring(L"Korvalen Loader"));
                QCOMPARE(box.Icon, BoxIcon::Information);
                QCOMPARE(box.Text,
                         std::wstring(command == english
                                          ? L"This application must re-start, and enable your modify!"
                                          : L"请重启应用程序，使设置生效!"));
                // English stores 1 and Chinese stores 0. In the "other value" row neither language
                // is in force, so both commands write and tell.
                QCOMPARE(harness.Settings.ReadDword(kv::ProfileSettingsKey, L"UI"),
                         std::optional<std::uint32_t>(command == english ? 1 : 0));
            }
        }
    }

    // The fixture connected to the stored COM3. The window is stopped before Setup so the dialog
    // works on a disconnected window.
    void PortDialogPreselectsAndOkStores() {
        test::WindowOnCom3 on;
        auto& window = on.Window;
        QCOMPARE(window->GetFrame().GetSelectedPort(), 3);
        window->MenuAction(ID_STOP)->trigger();

        QStringList offered;
        QStringList tips;
        QString shownTip;
        // -2 differs from any combo index, including -1 for no selection, so a stale value would
        // show if the callback never ran.
        int preselected = -2;
        test::WhenModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<PortDialog*>(modal);
            QVERIFY(dialog);
            QCOMPARE(dialog->windowTitle(), QString("Port"));
            QVERIFY(!dialog->PortCombo()->isEditable());
            QVERIFY(dialog->OkButton()->isDefault());
            for (int i = 0; i < dialog->PortCombo()->count(); ++i) {
                offered << dialog->PortCombo()->itemText(i);
                tips << dialog->PortCombo()->itemData(i, Qt::ToolTipRole).toString();
            }
            preselected = dialog->PortCombo()->currentIndex();
            // Choosing index 0 and pressing OK stores COM1. The tool tip is read after the change,
            // so it should now be COM1's tip.
            dialog->PortCombo()->setCurrentIndex(0);
            shownTip = dialog->PortCombo()->toolTip();
            QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
        });
        window->MenuAction(ID_SETUP)->trigger();
        QCOMPARE(offered, QStringList({"COM1:", "COM3:"}));
        // Each name's tool tip starts with its device; the list's own tip follows the chosen name.
        QCOMPARE(tips.size(), 2);
        QCOMPARE(tips[0].split('\n').first(), QString::fromStdString(on.Com1.SlavePath()));
        QCOMPARE(tips[1].split('\n').first(), QString::fromStdString(on.Com3.SlavePath()));
        QCOMPARE(shownTip, tips[0]);
        // COM3 is the second name offered, so the stored port is preselected at index 1.
        QCOMPARE(preselected, 1);
        QCOMPARE(window->GetFrame().GetSelectedPort(), 1);
        // Setup does not connect; Connect opens the chosen port.
        test::ExpectCommandStates(*window, false);
        window->MenuAction(ID_CONNECT)->trigger();
        // A frame sent after Connect arrives on COM1's peer. That proves the port chosen in the
        // dialog is the one opened.
        window->GetFrame().SendCommand(L"SS, B49,B54,", 0);
        QVERIFY(on.Com1.ReadFrame());
    }

    void StartUpOpensOnlyTheStoredPort() {
        // COM1 is the stored port and connects at start-up; COM2 is only probed and described, never
        // opened, not even for the Port dialog.
        test::GuiHarness harness;
        test::PtyPeer com1, com2;
        harness.Overrides[1] = com1.SlavePath();
        harness.Overrides[2] = com2.SlavePath();
        // OpenWatch counts how often each device path is opened. Both watches must be active
        // before the window starts.
        test::OpenWatch first(com1.SlavePath()), second(com2.SlavePath());
        QVERIFY(first.Watching() && second.Watching());
        auto window = harness.Open();
        ShowActive(*window);
        test::ExpectCommandStates(*window, true);
        QCOMPARE(first.Openings(), 1);
        // COM2 is found and listed even though it is never opened.
        QCOMPARE(window->GetFrame().GetFoundPorts(), (std::vector<std::wstring>{L"COM1:", L"COM2:"}));
        window->MenuAction(ID_STOP)->trigger();
        QStringList offered;
        test::WhenModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<PortDialog*>(modal);
            QVERIFY(dialog);
            for (int i = 0; i < dialog->PortCombo()->count(); ++i)
                offered << dialog->PortCombo()->itemText(i);
            QTest::mouseClick(dialog->CancelButton(), Qt::LeftButton);
        });
        window->MenuAction(ID_SETUP)->trigger();
        // Offering COM2 in the dialog does not open it, as the count of zero below shows.
        QCOMPARE(offered, QStringList({"COM1:", "COM2:"}));
        QCOMPARE(second.Openings(), 0);
    }

    // A new choice made in the dialog is dropped by Cancel, so the stored COM3 stays selected.
    void PortDialogCancelKeepsThePort() {
        test::WindowOnCom3 on;
        auto& window = on.Window;
        window->MenuAction(ID_STOP)->trigger();
        test::WhenModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<PortDialog*>(modal);
            QVERIFY(dialog);
            dialog->PortCombo()->setCurrentIndex(0);
            QTest::mouseClick(dialog->CancelButton(), Qt::LeftButton);
        });
        window->MenuAction(ID_SETUP)->trigger();
        QCOMPARE(window->GetFrame().GetSelectedPort(), 3);
    }

    void AbsentOrBusyPortSaysWhyAtStartUpAndOnConnect() {
        test::GuiHarness harness;
        test::PtyPeer com1;
        // The holder opens COM1's device first, so for the "busy" case the window finds the port
        // taken.
        ComDevice holder;
        QVERIFY(holder.Open(com1.SlavePath()));
        // The device, and what the reason names.
        const struct {
            std::string Device;
            std::wstring Reason;
        } cases[] = {{com1.SlavePath(), L"busy"}, {"/nonexistent/tty", L"no such device"}};
        // Each case builds a fresh window from the same harness. The boxes are cleared first, so
        // the counts cover that window only.
        for (const auto& c : cases) {
            harness.Overrides[1] = c.Device;
            harness.Boxes.Boxes.clear();
            auto window = harness.Open();
            test::ExpectCommandStates(*window, false);
            QCOMPARE(window->windowTitle(), QString("Untitled - KvUploader [test firmware]"));
            // The failed connect at start-up is told once the window is up, not from inside its creation.
            QVERIFY(harness.Boxes.Boxes.empty());
            window->show();
            QTRY_COMPARE(harness.Boxes.Boxes.size(), std::size_t(1));
            // The operator's Connect tells the same.
            window->MenuAction(ID_CONNECT)->trigger();
            test::ExpectCommandStates(*window, false);
            // The only COM name failed, so no port is listed as found.
            QVERIFY(window->GetFrame().GetFoundPorts().empty());
            QCOMPARE(window->windowTitle(), QString("Untitled - KvUploader [test firmware]"));
            QCOMPARE(harness.Boxes.Boxes.size(), std::size_t(2));
            for (const test::RecordedBox& box : harness.Boxes.Boxes) {
                QCOMPARE(box.Icon, BoxIcon::Error);
                QCOMPARE(box.Caption, std::wstring(L"Korvalen Loader"));
                // Each box must start with the port name and contain both the reason and the
                // device path. The path is widened byte by byte, which is enough for the plain
                // ASCII paths used here.
                QVERIFY2(box.Text.starts_with(L"COM1") && box.Text.find(c.Reason) != std::wstring::npos &&
                             box.Text.find(std::wstring(c.Device.begin(), c.Device.end())) !=
                                 std::wstring::npos,
                         qPrintable(QString::fromStdWString(box.Text)));
            }
        }
    }

    void TitleAndAboutBoxSayWhenTheFirmwareIsTestImages() {
        test::GuiHarness harness;
        test::PtyPeer com1;
        harness.Overrides[1] = com1.SlavePath();
        QTemporaryDir folder;
        // The firmware, what the title adds to the system's texts, and the About box's firmware line.
        const struct {
            // An empty FirmwareDir gives the built-in firmware, which adds " [test firmware]" to
            // the title. A folder adds no suffix, and the About box names that folder instead.
            std::string FirmwareDir; // empty: the built-in firmware
            QString Suffix;
            QString AboutLine;
        } cases[] = {
            {"", " [test firmware]", "test firmware (not for real receivers)"},
            {folder.path().toStdString(), "", "firmware from " + folder.path()},
        };
        for (const auto& c : cases) {
            auto window = harness.Open(c.FirmwareDir);
            QCOMPARE(window->windowTitle(), "Untitled - KvUploader" + c.Suffix);
            window->MenuAction(ID_STOP)->trigger();
            QCOMPARE(window->windowTitle(), "没有连接" + c.Suffix);
            window->MenuAction(ID_CONNECT)->trigger();
            QCOMPARE(window->windowTitle(), "COM" + c.Suffix);

            QString aboutLine;
            test::WhenModal([&](QWidget* about) {
                // The line is found by object name. If the label is missing, aboutLine stays empty
                // and the comparison fails.
                if (auto* line = about->findChild<QLabel*>("firmwareSource"))
                    aboutLine = line->text();
                about->close();
            });
            window->MenuAction(ID_APP_ABOUT)->trigger();
            QCOMPARE(aboutLine, c.AboutLine);
        }
    }

    void UnusableSettingsFileIsToldOnce_data() {
        // With fifo false, the file is made one byte larger than 1 MiB.
        QTest::addColumn<bool>("fifo"); // else a file larger than 1 MiB
        QTest::addColumn<QString>("reason");
        QTest::newRow("FIFO") << true << "is not a regular file";
        QTest::newRow("oversize") << false << "is larger than 1 MiB";
    }

    void UnusableSettingsFileIsToldOnce() {
        QFETCH(bool, fifo);
        QFETCH(QString, reason);
        test::GuiHarness harness;
        test::PtyPeer com1;
        harness.Overrides[1] = com1.SlavePath();
        const std::filesystem::path file = harness.Settings.Path();
        // 2^20 + 1 = 1048577 bytes, the smallest size past the 1 MiB limit.
        const std::uintmax_t oversize = (std::uintmax_t(1) << 20) + 1;
        if (fifo)
            QCOMPARE(mkfifo(file.c_str(), 0600), 0);
        else
            std::ofstream(file) << std::string(oversize, ';');

        auto window = harness.Open();
        // The warning waits until the window is shown; none is raised during creation.
        QVERIFY(harness.Boxes.Boxes.empty());
        window->show();
        QTRY_COMPARE(harness.Boxes.Boxes.size(), std::size_t(1));
        const test::RecordedBox box = harness.Boxes.Boxes[0];
        QCOMPARE(QString::fromStdWString(box.Text),
                 "the settings file " + QString::fromStdString(file.string()) + " " + reason +
                     ": it is left as it is, and settings are kept in memory for this run");
        QCOMPARE(box.Icon, BoxIcon::Information);
        QCOMPARE(box.Caption, std::wstring(L"Korvalen Loader"));

        // Settings read and written later say nothing more, and the file stays as it was.
        window->MenuAction(ID_LANGUAGE_ENGLISH)->trigger();
        window->MenuAction(ID_STOP)->trigger();
        window->MenuAction(ID_CONNECT)->trigger();
        // Processing events lets any queued box appear before the count is checked.
        QCoreApplication::processEvents();
        QCOMPARE(harness.Boxes.Boxes.size(), std::size_t(2)); // the language command's own box
        QVERIFY(harness.Boxes.Boxes[1].Text != box.Text);
        // Settings stay in memory only, so the file must be unchanged: still a FIFO, or still the
        // same size.
        if (fifo)
            QVERIFY(std::filesystem::is_fifo(file));
        else
            QCOMPARE(std::filesystem::file_size(file), oversize);
    }

    // No override is set, so the automatic connect fails. Processing events lets that box arrive
    // before the count is taken.
    void LanguageSaysOnceWhenTheSettingsCannotBeSaved() {
        test::GuiHarness harness;
        auto window = harness.Open();
        window->show();
        QCoreApplication::processEvents();
        const std::size_t before = harness.Boxes.Boxes.size(); // why the automatic connect failed
        // The settings file became a folder after the start.
        const std::filesystem::path file = harness.Settings.Path();
        // create_directory succeeds only if nothing exists at the path, so the settings file had
        // not yet been written at this point.
        QVERIFY(std::filesystem::create_directory(file));

        window->MenuAction(ID_LANGUAGE_ENGLISH)->trigger();
        // The restart box comes first, and then the one warning that the folder cannot be written.
        QCOMPARE(harness.Boxes.Boxes.size(), before + 2);
        QCOMPARE(harness.Boxes.Boxes[before].Text,
                 std::wstring(L"This application must re-start, and enable your modify!"));
        const test::RecordedBox& warning = harness.Boxes.Boxes[before + 1];
        QCOMPARE(QString::fromStdWString(warning.Text),
                 "the settings file " + QString::fromStdString(file.string()) +
                     " is a folder: it is left as it is, and settings are kept in memory for this run");
        QCOMPARE(warning.Icon, BoxIcon::Information);

        // English is still not in force, since marks follow the start-up value, so the command
        // writes and tells again. The warning is not repeated, and the folder stays empty.
        window->MenuAction(ID_LANGUAGE_ENGLISH)->trigger();
        QCOMPARE(harness.Boxes.Boxes.size(), before + 3); // the language command's own box only
        QVERIFY(std::filesystem::is_empty(file));
    }
};

} // namespace kv::test

// QTEST_MAIN creates the application and runs each private slot as a test. The moc include is
// needed because this Q_OBJECT class is declared in the .cpp file.
QTEST_MAIN(kv::test::MainWindowTest)
#include "MainWindowTest.moc"
