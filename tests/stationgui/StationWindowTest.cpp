// The station window against several simulated receivers at once: the tiles, the title and the records
// of units that complete and fail, a socket re-plugged through the watched folder, closing while a unit
// is under way, a records file that takes nothing, the program stopped by signals, the short names
// of the sockets, and the labels scanned into the scan line.
#include "stationgui/StationWindow.h"

#include "OpenWatch.h"
#include "RecordSink.h"
#include "StopSignalRows.h"
#include "TempFolder.h"
#include "app/TavelApp.h"
#include "platform/Registry.h"
#include "records/RecordsFile.h"
#include "report/RecordsReport.h"
#include "run/ExitCodes.h"
#include "station/EventsOutput.h"
#include "station/SocketLabel.h"
#include "station/StationEnd.h"
#include "station/StationSetup.h"
#include "stationgui/FirmwareRefusal.h"
#include "stationgui/FittedLabel.h"
#include "stationgui/NoticeText.h"
#include "stationgui/ScanBar.h"
#include "stationgui/StationLanguage.h"
#include "stationgui/StationTile.h"
#include "stationgui/StopQuestion.h"
#include "stationgui/TileGrid.h"
#include "update/FirmwareSums.h"
#include "update/ReleasedFirmware.h"
#include "update/Sha256.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(kv::OutcomeValues)

namespace kv::test {
namespace {

using Phase = TileContent::Phase;

// Answers the question before closing as set beforehand and counts the questions; asks in a real modal
// dialog, which takes the focus, when told to.
class ScriptedQuestion final : public StopQuestion {
public:
    bool AskStop(QWidget* owner, int) override {
        ++Asked;
        if (InDialog) {
            QDialog dialog(owner);
            auto* field = new QLineEdit(&dialog);
            QTimer::singleShot(0, &dialog, [&] {
                field->setFocus();
                DialogHadFocus = QTest::qWaitForWindowActive(&dialog) &&
                                 QTest::qWaitFor([&] { return QApplication::focusWidget() == field; });
                dialog.reject();
            });
            dialog.exec();
        }
        return Answer;
    }
    bool Answer = false;
    bool InDialog = false;
    bool DialogHadFocus = false;
    int Asked = 0;
};

// A simulated receiver; its pseudo-terminal's path is the first line it prints.
class Sim {
public:
    explicit Sim(const QStringList& arguments) {
        Process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        Process.start(KVSIM_PATH, arguments);
        if (!Process.waitForStarted())
            return;
        while (!Process.canReadLine())
            if (!Process.waitForReadyRead(20000))
                return;
        Pty = Process.readLine().trimmed().toStdString();
    }
    ~Sim() {
        Process.kill();
        Process.waitForFinished();
    }
    std::string Pty;
    QProcess Process;
};

// kvuploader-station itself, offscreen, with its settings in `folder`, and its runtime folder there too, so
// that stations of tests run side by side hold name locks of their own.
class StationProgram {
public:
    // `program` may be kvuploader-cli instead, given the same options; `token` is the post's
    // Authorization value (none when empty).
    StationProgram(const std::filesystem::path& folder, const QStringList& arguments,
                   const QString& program = KVUPLOADER_STATION_PATH, const QString& token = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("KVUPLOADER_CONFIG_HOME", QString::fromStdString(folder.string()));
        environment.insert("KVUPLOADER_LOCK_DIR", QString::fromStdString(folder.string()));
        environment.remove("KVUPLOADER_POST_AUTHORIZATION");
        if (!token.isEmpty())
            environment.insert("KVUPLOADER_POST_AUTHORIZATION", token);
        Process.setProcessEnvironment(environment);
        QObject::connect(&Process, &QProcess::readyReadStandardError,
                         [this] { Errors += Process.readAllStandardError(); });
        Process.start(program, arguments);
    }
    ~StationProgram() {
        Process.kill();
        Process.waitForFinished();
    }
    void Signal(int signal) { ::kill(static_cast<pid_t>(Process.processId()), signal); }
    // Whether the program holds the device open: one of its units is under way.
    bool Holds(const std::string& device) { return HoldsOpen(Process.processId(), device); }
    QProcess Process;
    QByteArray Errors;
};

// The records file's lines, parsed.
std::vector<nlohmann::json> Records(const std::filesystem::path& path) {
    std::vector<nlohmann::json> records;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        records.push_back(nlohmann::json::parse(line));
    return records;
}

// A station window with its records in a temporary folder; the settings live there too.
// A unit the window has heard start on /dev/ttyUSB7, ready to be told it ended as completed.
UnitStatus CompletingUnit(StationObserver& window, int id) {
    UnitStatus unit;
    unit.Id = id;
    unit.Device = "/dev/ttyUSB7";
    window.OnUnitStarted(unit);
    unit.Outcome = RunOutcome::Completed;
    return unit;
}

// How the station takes scans: whether a unit needs one to start, and the pattern a scan must match.
struct Scanning {
    bool RequireSerial = false;
    std::string Pattern;
};

class Bench {
public:
    explicit Bench(std::vector<std::string> devices, std::string watch = {},
                   std::filesystem::path records = {}, Scanning scanning = {},
                   std::string sockets = "/dev/serial/by-path",
                   FirmwareStore firmware = FirmwareStore::BuiltIn(), StationReloader reloader = {}) {
        RecordsPath = records.empty() ? Folder.Path() / "records.jsonl" : records;
        if (!Records.Open(RecordsPath.string()))
            qFatal("the records file cannot be written");
        StationWindowSetup setup;
        setup.Settings.StallSeconds = 1;
        setup.Settings.SocketFolder = std::move(sockets);
        setup.Firmware = std::move(firmware);
        setup.Settings.RequireSerial = scanning.RequireSerial;
        setup.Settings.SerialPattern = scanning.Pattern;
        setup.Records = &Records;
        setup.RecordsPath = RecordsPath.string();
        setup.Identity = MakeRecordIdentity("bench-3", "kvuploader-station test", "Ann Li", std::nullopt);
        setup.WatchFolder = std::move(watch);
        setup.Devices = std::move(devices);
        setup.Reloader = std::move(reloader);
        Window = std::make_unique<StationWindow>(setup, Settings, Question);
        Window->show();
    }

    TempFolder Folder{"kv-stationgui"};
    Registry Settings{(Folder.Path() / "registry.reg").string()};
    std::filesystem::path RecordsPath;
    RecordsFile Records;
    ScriptedQuestion Question;
    std::unique_ptr<StationWindow> Window;
};

// What the engine reports through the driver, as the window hears it; each report must come on the thread
// that made this observer.
class HeardHere final : public StationObserver {
public:
    void OnUnitStarted(const UnitStatus& unit) override { Started.push_back(Here(unit)); }
    void OnUnitChanged(const UnitStatus& unit) override { Here(unit); }
    void OnUnitEnded(const UnitStatus& unit, const UnitRecord&, bool) override {
        Ended.push_back(Here(unit));
    }
    void OnDeviceRemoved(const std::string&) override { Here(0); }
    void OnDevicePresent(const std::string&) override { Here(0); }
    void OnDeviceWaiting(const std::string&, WaitReason reason) override { Waiting.push_back(Here(reason)); }
    void OnScansWaiting(const std::vector<std::string>& serials) override { Scans.push_back(Here(serials)); }
    void OnNotice(const std::string&) override { Here(0); }
    void OnCountsChanged(const StationCounts& counts) override { Counts.push_back(Here(counts)); }

    std::vector<UnitStatus> Started, Ended;
    std::vector<StationCounts> Counts;
    std::vector<WaitReason> Waiting;
    std::vector<std::vector<std::string>> Scans;
    int Elsewhere = 0; // reports heard on another thread

private:
    template <typename T> const T& Here(const T& report) {
        if (QThread::currentThread() != Thread)
            ++Elsewhere;
        return report;
    }
    QThread* const Thread = QThread::currentThread();
};

// A unit the window hears start on the device and end with the outcome, its English detail and values.
void EndUnit(StationObserver& window, int id, const std::string& device, RunOutcome outcome,
             const std::string& detail, OutcomeValues values = {}) {
    UnitStatus unit;
    unit.Id = id;
    unit.Device = device;
    unit.PartNumber = "4139";
    window.OnUnitStarted(unit);
    unit.Outcome = outcome;
    unit.Detail = detail;
    unit.Values = std::move(values);
    window.OnUnitEnded(unit, UnitRecord{}, true);
}

// A refusal of an image that is not the released one: a file name and two hashes.
OutcomeValues NotReleased() {
    OutcomeValues values;
    values.Refused = Refusal::NotReleased;
    values.File = "ImageQ87B.bin";
    values.ExpectedSha256 = std::string(64, 'e');
    values.ActualSha256 = "3f" + std::string(62, '7');
    return values;
}

// Whether the widget has a size and lies inside the scroll area's viewport.
bool SeenIn(const QScrollArea& scroller, const QWidget& widget) {
    const QRect shown(widget.mapTo(scroller.viewport(), QPoint(0, 0)), widget.size());
    return !widget.size().isEmpty() && widget.isVisible() && scroller.viewport()->rect().contains(shown);
}

Phase PhaseOf(const StationWindow& window, const std::filesystem::path& device) {
    StationTile* tile = window.Tile(device.string());
    return tile ? tile->Content().State : Phase::Handshaking;
}

// Types a label into whatever has the keyboard focus, then Enter, as a keyboard-wedge scanner does.
void TypeScan(const QString& label) {
    QTest::keyClicks(QApplication::focusWidget(), label);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
}

// A socket's link in a watched folder, by its hub port ("1.2").
std::filesystem::path SocketIn(const TempFolder& folder, const std::string& port) {
    return folder.Path() / ("pci-0000:00:14.0-usb-0:" + port + ":1.0-port0");
}

// The built-in images as files of a firmware folder, which the engine takes as real firmware.
void WriteImages(const std::filesystem::path& folder) {
    const FirmwareStore builtIn = FirmwareStore::BuiltIn();
    for (const StoredFirmware& image : builtIn.All())
        std::ofstream(folder / (std::string(image.Name) + ".bin"), std::ios::binary)
            .write(reinterpret_cast<const char*>(image.Bytes.data()),
                   static_cast<std::streamsize>(image.Bytes.size()));
}

// The texts of the window that do not fit where they are shown and are cut without an ellipsis: a label
// whose lines are wider or higher than its room, a button or a box narrower than its text.
QStringList ClippedTexts(const QWidget& window) {
    QStringList clipped;
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&window))
            continue;
        if (const auto* label = qobject_cast<const QLabel*>(widget); label && !label->text().isEmpty()) {
            const QRect room = label->contentsRect();
            const QFontMetrics metrics = label->fontMetrics();
            const QStringList lines = label->text().split(QLatin1Char('\n'));
            bool fits = label->wordWrap() ? label->heightForWidth(room.width()) <= room.height()
                                          : lines.size() * metrics.height() <= room.height() + 1;
            for (const QString& line : lines)
                fits = fits && (label->wordWrap() || metrics.horizontalAdvance(line) <= room.width());
            if (!fits)
                clipped << label->text();
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            if (button->sizeHint().width() > button->width())
                clipped << button->text();
        }
    }
    return clipped;
}

// What a reload gives in the tests: a firmware folder, a stall and a serial pattern.
StationReloaded Reloaded(const std::filesystem::path& firmware, int stall, const std::string& pattern) {
    StationReloaded reloaded{
        FirmwareStore::FromFolder(firmware), {}, MakeRecordIdentity("bench-3", "test", "Bo", {})};
    reloaded.Settings.StallSeconds = stall;
    reloaded.Settings.SerialPattern = pattern;
    return reloaded;
}

} // namespace

class StationWindowTest : public QObject {
    Q_OBJECT

private slots:
    // A name too long for its tile keeps its start and its end, where names of one kind differ, and shows
    // whole on hover.
    void LongNamesKeepTheirTail_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("tail");
        QTest::newRow("by-id, serial number")
            << "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10123456-if00-port0"
            << "3456-if00-port0";
        QTest::newRow("by-id, the next adapter")
            << "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10124567-if00-port0"
            << "4567-if00-port0";
        QTest::newRow("a lone by-path socket") << "pci-0000:00:14.0-usbv2-0:1.4.3.2:1.0-port0"
                                               << "1.0-port0";
    }
    void LongNamesKeepTheirTail() {
        QFETCH(QString, name);
        QFETCH(QString, tail);
        StationTile tile(name);
        tile.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tile));
        const FittedLabel& label = *tile.NameView();
        QVERIFY2(label.IsCut(), qPrintable(label.text()));
        QVERIFY2(label.text().endsWith(tail), qPrintable(label.text()));
        QVERIFY(label.text().contains(QChar(0x2026)));
        QVERIFY(label.fontMetrics().horizontalAdvance(label.text()) <= label.contentsRect().width());
        QCOMPARE(label.toolTip(), name);
        QCOMPARE(tile.Name(), name);
    }

    // A short window scrolls rather than squeezing its tiles: the refused tile's result and reason are
    // whole on screen once scrolled to, and the reason, cut to its lines, shows whole on hover.
    void ShortWindowScrollsToReadableTiles() {
        Bench bench({});
        StationWindow& window = *bench.Window;
        for (int k = 0; k < 9; ++k) {
            UnitStatus unit;
            unit.Id = 100 + k;
            unit.Device = "/dev/ttyUSB" + std::to_string(k);
            static_cast<StationObserver&>(window).OnUnitStarted(unit);
        }
        EndUnit(window, 1, "/dev/ttyUSB7", RunOutcome::Refused, "not the released firmware", NotReleased());
        window.resize(1600, 260);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QScrollArea* scroller = window.findChild<QScrollArea*>();
        QVERIFY(scroller);
        StationTile* refused = window.Tile("/dev/ttyUSB7");
        const FittedLabel& result = *refused->ResultView();
        const FittedLabel& reason = *refused->StateView();
        for (QWidget* label :
             {static_cast<QWidget*>(refused->ResultView()), static_cast<QWidget*>(refused->StateView())}) {
            scroller->ensureWidgetVisible(label, 0, 0);
            QTRY_VERIFY(SeenIn(*scroller, *label));
        }
        QVERIFY(scroller->verticalScrollBar()->maximum() > 0);
        QCOMPARE(result.FullText(), QString("Firmware refused"));
        QVERIFY(!result.IsCut());
        QVERIFY2(result.text().split(QLatin1Char(10)).size() * result.fontMetrics().lineSpacing() <=
                     result.height(),
                 qPrintable(QString("%1 %2x%3 %4")
                                .arg(result.text())
                                .arg(result.width())
                                .arg(result.height())
                                .arg(result.isVisible())));
        QVERIFY(reason.toolTip().contains(QString::fromStdString(NotReleased().ExpectedSha256)));
        QVERIFY(reason.toolTip().contains(QString::fromStdString(NotReleased().ActualSha256)));
        QVERIFY(reason.toolTip().endsWith("Nothing was sent."));
        QVERIFY(reason.IsCut());
        const QStringList lines = reason.text().split('\n');
        QVERIFY(lines.size() * reason.fontMetrics().lineSpacing() <= reason.contentsRect().height());
        for (const QString& line : lines)
            QVERIFY2(reason.fontMetrics().horizontalAdvance(line) <= reason.contentsRect().width(),
                     qPrintable(line));
    }

    // In Chinese a tile words every failure from its outcome and values, never from the record's English
    // detail.
    void ReasonsInChinese_data() {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<OutcomeValues>("values");
        QTest::addColumn<QString>("shown"); // a value the reason names
        OutcomeValues at;
        at.Address = 0x1F80;
        OutcomeValues holder;
        holder.OpenError = ComOpenError::Busy;
        holder.Holder = "ModemManager";
        holder.HolderPid = 612;
        OutcomeValues absent;
        absent.OpenError = ComOpenError::Absent;
        OutcomeValues permission;
        permission.OpenError = ComOpenError::Permission;
        OutcomeValues testImages;
        testImages.Refused = Refusal::TestImages;
        OutcomeValues unusable;
        unusable.Refused = Refusal::Unusable;
        unusable.File = "ImageN14A.bin";
        OutcomeValues unusableLength = unusable;
        unusableLength.Problem = "length 1024 bytes, expected 2048";
        OutcomeValues unlisted = NotReleased();
        unlisted.ExpectedSha256.clear();
        const auto row = [](const char* name, RunOutcome outcome, const char* detail,
                            const OutcomeValues& values, const char* shown) {
            QTest::newRow(name) << static_cast<int>(outcome) << detail << values << shown;
        };
        row("stalled", RunOutcome::Stalled, "no answer from the receiver for 1 s at block address 1F80", at,
            "1F80");
        row("port lost", RunOutcome::PortLost, "the device went away at block address 1F80", at, "1F80");
        row("timed out", RunOutcome::Timeout, "no outcome within 0 s at block address 1F80", at, "1F80");
        row("busy", RunOutcome::Busy, "held by ModemManager (pid 612)", holder, "612");
        row("cannot open: absent", RunOutcome::CannotOpen, "no such device (No such file or directory)",
            absent, "");
        row("cannot open: permission", RunOutcome::CannotOpen,
            "no permission to open it; add your user to the dialout group (sudo usermod -aG dialout $USER) "
            "and log "
            "in again (Permission denied)",
            permission, "dialout");
        row("no firmware", RunOutcome::NoFirmware, "no firmware for part number 4139", {}, "4139");
        row("refused: test images", RunOutcome::Refused,
            "This program carries test images, not firmware for a receiver, and sends them only to a "
            "simulated "
            "receiver (a pseudo-terminal). Nothing was sent. Give a folder of real firmware to update this "
            "receiver.",
            testImages, "");
        row("refused: unusable", RunOutcome::Refused,
            "The firmware cannot be used: ImageN14A.bin: 1024 bytes, expected 2048. Nothing was sent.",
            unusable, "ImageN14A.bin");
        row("refused: unusable, why", RunOutcome::Refused,
            "The firmware cannot be used: ImageN14A.bin: length 1024 bytes, expected 2048. Nothing was sent.",
            unusableLength, "2048");
        row("refused: not released", RunOutcome::Refused,
            "The firmware is not the released firmware: ImageQ87B.bin: expected SHA-256 eee (SHA256SUMS), "
            "actual "
            "3f77. Nothing was sent.",
            NotReleased(), "3f77");
        row("refused: not listed", RunOutcome::Refused,
            "The firmware is not the released firmware: ImageQ87B.bin has no line in SHA256SUMS (actual "
            "SHA-256 "
            "3f77). Nothing was sent.",
            unlisted, "3f77");
        row("interrupted", RunOutcome::Interrupted,
            "interrupted at block address 1F80: the receiver holds a partial image", at, "1F80");
        row("interrupted at once", RunOutcome::Interrupted, "interrupted before any block was sent", {}, "");
    }
    void ReasonsInChinese() {
        QFETCH(int, outcome);
        QFETCH(QString, detail);
        QFETCH(OutcomeValues, values);
        QFETCH(QString, shown);
        QTranslator pack;
        QVERIFY(pack.load("KvUpdateChs", KV_TEXT_PACK_DIR));
        QCoreApplication::installTranslator(&pack);
        Bench bench({});
        EndUnit(*bench.Window, 1, "/dev/ttyUSB7", static_cast<RunOutcome>(outcome), detail.toStdString(),
                values);
        QCoreApplication::removeTranslator(&pack);
        const StationTile& tile = *bench.Window->Tile("/dev/ttyUSB7");
        const QString text = tile.StateText() + "\n" + tile.ResultText();
        QVERIFY2(text.contains(shown), qPrintable(text));
        QVERIFY2(std::any_of(text.begin(), text.end(),
                             [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; }),
                 qPrintable(text));
        // Every English word of the detail (the values it names left aside) is absent.
        static const QStringList NotWords{"ModemManager", "SHA", "SHA256SUMS", "USER", "sudo",
                                          "usermod",      "aG",  "dialout",    "bin"};
        for (const QString& word : detail.split(QRegularExpression("[^A-Za-z]+"), Qt::SkipEmptyParts))
            if (word.size() > 1 && !NotWords.contains(word))
                QVERIFY2(!text.contains(QRegularExpression("\\b" + word + "\\b",
                                                           QRegularExpression::CaseInsensitiveOption)),
                         qPrintable(word + ": " + text));
    }

    // One socket, one tile and one count of attempts: a receiver plugged into the socket again while udev
    // has made only the socket's other by-path link so far comes back to the same tile as its second
    // attempt.
    void ReplugWithTheOtherLinkFirstKeepsTheTile() {
        TempFolder folder("kv-links");
        const std::filesystem::path watched = folder.Path() / "by-id";
        const std::filesystem::path sockets = folder.Path() / "by-path";
        std::filesystem::create_directories(watched);
        std::filesystem::create_directories(sockets);
        const std::filesystem::path adapter = watched / "usb-FTDI_FT232R_USB_UART_A10123456-if00-port0";
        Bench bench({}, watched.string(), {}, {}, sockets.string());
        StationWindow& window = *bench.Window;
        int ended = 0;
        for (const char* link :
             {"pci-0000:00:14.0-usb-0:1:1.0-port0", "pci-0000:00:14.0-usbv2-0:1:1.0-port0"}) {
            Sim sim({"--part", "9999"});
            QVERIFY(!sim.Pty.empty());
            std::filesystem::create_symlink(sim.Pty, sockets / link);
            std::filesystem::create_symlink(sim.Pty, adapter);
            ++ended;
            QTRY_COMPARE_WITH_TIMEOUT(window.Ended(), ended, 60000);
            std::filesystem::remove(adapter);
            std::filesystem::remove(sockets / link);
            QTRY_VERIFY_WITH_TIMEOUT(window.Tile(adapter.string())->Content().Unplugged, 10000);
        }
        QCOMPARE(window.TileCount(), 1);
        QCOMPARE(window.Tile(adapter.string())->Name(), QString("1"));
        const std::vector<nlohmann::json> records = Records(bench.RecordsPath);
        QCOMPARE(records.size(), std::size_t(2));
        for (int k = 0; k < 2; ++k) {
            QCOMPARE(records[k]["socket"].get<std::string>(),
                     std::string("pci-0000:00:14.0-usb-0:1:1.0-port0"));
            QCOMPARE(records[k]["attempt"].get<int>(), k + 1);
        }
    }

    // Without a language setting the station window follows the locale, LC_ALL first; a setting rules.
    void LanguageFollowsTheLocale_data() {
        QTest::addColumn<QString>("all");
        QTest::addColumn<QString>("messages");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<bool>("chinese");
        QTest::newRow("LANG Chinese") << ""
                                      << ""
                                      << "zh_CN.UTF-8" << true;
        QTest::newRow("LANG English") << ""
                                      << ""
                                      << "en_US.UTF-8" << false;
        QTest::newRow("nothing set") << ""
                                     << ""
                                     << "" << false;
        QTest::newRow("C") << ""
                           << ""
                           << "C.UTF-8" << false;
        QTest::newRow("LC_MESSAGES over LANG") << ""
                                               << "zh_TW.UTF-8"
                                               << "en_GB.UTF-8" << true;
        QTest::newRow("LC_ALL over both") << "en_US.UTF-8"
                                          << "zh_CN.UTF-8"
                                          << "zh_CN.UTF-8" << false;
        QTest::newRow("LC_ALL Chinese") << "zh_CN.UTF-8"
                                        << ""
                                        << "en_US.UTF-8" << true;
    }
    void LanguageFollowsTheLocale() {
        QFETCH(QString, all);
        QFETCH(QString, messages);
        QFETCH(QString, lang);
        QFETCH(bool, chinese);
        const auto unsetWhenEmpty = [](const QByteArray& value) {
            return value.isEmpty() ? nullptr : value.constData();
        };
        const QByteArray a = all.toUtf8(), m = messages.toUtf8(), l = lang.toUtf8();
        QCOMPARE(LocaleIsChinese(unsetWhenEmpty(a), unsetWhenEmpty(m), unsetWhenEmpty(l)), chinese);
    }
    void LanguageSettingRulesOverTheLocale() {
        TempFolder folder("kv-language");
        Registry settings((folder.Path() / "registry.reg").string());
        for (const std::uint32_t flag : {0u, 1u}) {
            QVERIFY(settings.WriteDword(ProfileSettingsKey, L"UI", flag));
            QCOMPARE(WantsChinese(settings), flag != 1);
        }
    }

    // A receiver whose image is not the released one: its tile names the file and both hashes, as the
    // engine found them, and its record keeps the English detail.
    void RefusedImageIsNamedWithItsHashes() {
        Sim refused({"--part", "4160"});
        QVERIFY(!refused.Pty.empty());
        FirmwareStore firmware = FirmwareStore::BuiltIn();
        const std::string actual = Sha256Hex({firmware.Find("Image4160")->Bytes});
        const std::string listed(64, 'c');
        firmware.RequireSums(FirmwareSums::Parse(listed + "  Image4160.bin\n", "SHA256SUMS"));
        TempFolder sockets("kv-sockets");
        Bench bench({refused.Pty}, {}, {}, {}, sockets.Path().string(), firmware);
        QTRY_COMPARE_WITH_TIMEOUT(PhaseOf(*bench.Window, refused.Pty), Phase::Failed, 60000);
        const StationTile& tile = *bench.Window->Tile(refused.Pty);
        QCOMPARE(tile.ResultText(), QString("Firmware refused"));
        for (const std::string& named : {std::string("Image4160.bin"), actual, listed})
            QVERIFY2(tile.StateText().contains(QString::fromStdString(named)), qPrintable(tile.StateText()));
        const std::vector<nlohmann::json> records = Records(bench.RecordsPath);
        QCOMPARE(records.size(), std::size_t(1));
        QVERIFY(records[0]["detail"].get<std::string>().find("is not the released firmware") !=
                std::string::npos);
    }

    // One completes, one names a part number without firmware, one stalls: three tiles, three records.
    void ThreeUnitsAtOnce() {
        Sim completes({"--part", "4139"});
        Sim unknown({"--part", "9999"});
        Sim stalls({"--part", "4139", "--drop-ack", "3"});
        QVERIFY(!completes.Pty.empty() && !unknown.Pty.empty() && !stalls.Pty.empty());
        Bench bench({completes.Pty, unknown.Pty, stalls.Pty});
        StationWindow& window = *bench.Window;
        QTRY_COMPARE_WITH_TIMEOUT(window.TileCount(), 3, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(window.Running() == 0 && window.windowTitle().contains("2 failed"), 60000);

        QCOMPARE(window.windowTitle(), QString("KvUploader Station: 1 passed, 2 failed"));
        const struct {
            const std::string& Device;
            Phase State;
            QString Result;
            const char* Outcome;
        } expected[] = {{completes.Pty, Phase::Completed, "Completed", "completed"},
                        {unknown.Pty, Phase::Failed, "No firmware", "no-firmware"},
                        {stalls.Pty, Phase::Failed, "Stalled", "stalled"}};
        for (const auto& unit : expected) {
            StationTile* tile = window.Tile(unit.Device);
            QVERIFY(tile);
            QCOMPARE(tile->Content().State, unit.State);
            QCOMPARE(tile->ResultText(), unit.Result);
        }
        QVERIFY(window.Tile(unknown.Pty)->StateText().contains("9999"));
        QVERIFY(window.CountsLabel()->text().contains("Completed 1"));
        QVERIFY(window.CountsLabel()->text().contains("Failed 2"));
        QVERIFY(window.CountsLabel()->text().contains("Running 0"));
        QVERIFY(window.CountsLabel()->text().contains("First-pass yield 33 %"));

        const std::vector<nlohmann::json> records = Records(bench.RecordsPath);
        QCOMPARE(records.size(), std::size_t(3));
        for (const auto& unit : expected) {
            const auto found =
                std::find_if(records.begin(), records.end(),
                             [&](const nlohmann::json& record) { return record["device"] == unit.Device; });
            QVERIFY2(found != records.end(), unit.Device.c_str());
            QCOMPARE((*found)["outcome"].get<std::string>(), std::string(unit.Outcome));
            // Who and where, as the station's identity gives it.
            QCOMPARE((*found)["station"].get<std::string>(), std::string("bench-3"));
            QCOMPARE((*found)["operator"].get<std::string>(), std::string("Ann Li"));
            QVERIFY((*found)["work_order"].is_null());
        }
    }

    // A receiver unplugged and plugged in again on the same socket comes back to the same tile. The
    // socket's link is made at once under its name, as udev makes it.
    void ReplugReusesTheTile() {
        TempFolder sockets("kv-sockets");
        const std::filesystem::path socket = sockets.Path() / "pci-0000:00:14.0-usb-0:1.2:1.0-port0";
        Bench bench({}, sockets.Path().string());
        StationWindow& window = *bench.Window;
        Sim first({"--part", "4139"});
        std::filesystem::create_symlink(first.Pty, socket);
        QTRY_COMPARE_WITH_TIMEOUT(PhaseOf(window, socket), Phase::Completed, 60000);
        std::filesystem::remove(socket);
        QTRY_VERIFY_WITH_TIMEOUT(window.Tile(socket.string())->Content().Unplugged, 10000);
        QCOMPARE(window.Tile(socket.string())->ResultText(), QString("Completed"));

        Sim second({"--part", "9999"});
        std::filesystem::create_symlink(second.Pty, socket);
        QTRY_COMPARE_WITH_TIMEOUT(PhaseOf(window, socket), Phase::Failed, 60000);
        QCOMPARE(window.TileCount(), 1);
        QVERIFY(!window.Tile(socket.string())->Content().Unplugged);
        QCOMPARE(window.windowTitle(), QString("KvUploader Station: 1 passed, 1 failed"));
        QCOMPARE(Records(bench.RecordsPath).size(), std::size_t(2));
    }

    // Closing with a unit under way asks; No keeps it running, Yes stops it and records it as interrupted.
    void ClosingAsksThenRecordsInterrupted() {
        Sim silent({"--part", "4139", "--silent"});
        Bench bench({silent.Pty});
        StationWindow& window = *bench.Window;
        QTRY_COMPARE_WITH_TIMEOUT(window.Running(), 1, 10000);

        bench.Question.Answer = false;
        window.close();
        QCOMPARE(bench.Question.Asked, 1);
        QVERIFY(window.isVisible());
        QCOMPARE(window.Running(), 1);

        bench.Question.Answer = true;
        window.close();
        QCOMPARE(bench.Question.Asked, 2);
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 20000);
        const std::vector<nlohmann::json> records = Records(bench.RecordsPath);
        QCOMPARE(records.size(), std::size_t(1));
        QCOMPARE(records[0]["outcome"].get<std::string>(), std::string("interrupted"));
        QCOMPARE(window.Tile(silent.Pty)->ResultText(), QString("Interrupted"));
    }

    // A stop signal asks nothing: the unit under way ends as interrupted, its record written, and the
    // program exits 128 + the signal's number.
    void SignalStopsTheUnitsUnderWay_data() { AddStopSignalRows(); }
    void SignalStopsTheUnitsUnderWay() {
        QFETCH(int, signal);
        QFETCH(int, exitCode);
        Sim paced({"--part", "4139", "--pace"});
        QVERIFY(!paced.Pty.empty());
        TempFolder folder("kv-station-signal");
        const std::filesystem::path records = folder.Path() / "records.jsonl";
        StationProgram station(folder.Path(), {"--records", QString::fromStdString(records.string()),
                                               QString::fromStdString(paced.Pty)});
        QVERIFY(station.Process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(station.Holds(paced.Pty), 20000);
        station.Signal(signal);
        QVERIFY(station.Process.waitForFinished(20000));
        QCOMPARE(station.Process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(station.Process.exitCode(), exitCode);
        const std::vector<nlohmann::json> written = Records(records);
        QCOMPARE(written.size(), std::size_t(1));
        QCOMPARE(written[0]["outcome"].get<std::string>(), std::string("interrupted"));
    }

    // The window takes the command line's delivery options with its checks: what `kvuploader-cli station`
    // refuses, the window refuses too, with exit 1 and the same reason, before any file is written.
    void StartupRefusesWhatTheCommandLineRefuses_data() {
        QTest::addColumn<QStringList>("options"); // "@NAME": NAME in the test's folder
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("error");
        QTest::newRow("no host") << QStringList{"--post", "http://"} << QString()
                                 << "not an http or https address with a host";
        QTest::newRow("not http") << QStringList{"--post", "ftp://mes/units"} << QString()
                                  << "not an http or https address with a host";
        QTest::newRow("a CA file without a certificate")
            << QStringList{"--post", "https://127.0.0.1:9/u", "--post-ca", "@not-a-ca.pem"} << QString()
            << "holds no PEM certificate";
        QTest::newRow("a CA file without --post")
            << QStringList{"--post-ca", "@not-a-ca.pem"} << QString() << "--post-ca requires --post";
        QTest::newRow("a spool without --post")
            << QStringList{"--spool", "@spool"} << QString() << "--spool requires --post";
        QTest::newRow("a line break in the token")
            << QStringList{"--post", "http://127.0.0.1:9/u"} << "Bearer abc\r\nX-Extra: 1"
            << "KVUPLOADER_POST_AUTHORIZATION holds a line break (CR or LF)";
        QTest::newRow("a spool folder that cannot be made")
            << QStringList{"--post", "http://127.0.0.1:9/u", "--spool", "/dev/null/spool"} << QString()
            << "cannot keep records in the spool folder /dev/null/spool";
        QTest::newRow("a stall of no time") << QStringList{"--stall", "0"} << QString() << "--stall";
    }
    void StartupRefusesWhatTheCommandLineRefuses() {
        QFETCH(QStringList, options);
        QFETCH(QString, token);
        QFETCH(QString, error);
        test::TempFolder folder("kv-station-refused");
        std::ofstream(folder.Path() / "not-a-ca.pem") << "line3-s1\n";
        const std::filesystem::path records = folder.Path() / "records.jsonl";
        QStringList given;
        for (const QString& option : options)
            given << (option.startsWith('@')
                          ? QString::fromStdString((folder.Path() / option.mid(1).toStdString()).string())
                          : option);
        given << "--records" << QString::fromStdString(records.string()) << "/dev/null";
        for (const auto& [program, command] :
             {std::pair<QString, QStringList>{KVUPLOADER_CLI_PATH, {"station"}},
              std::pair<QString, QStringList>{KVUPLOADER_STATION_PATH, {}}}) {
            StationProgram station(folder.Path(), command + given, program, token);
            QVERIFY2(station.Process.waitForFinished(20000), qPrintable(program));
            QCOMPARE(station.Process.exitStatus(), QProcess::NormalExit);
            QCOMPARE(station.Process.exitCode(), 1);
            QVERIFY2(station.Errors.contains(error.toUtf8()), station.Errors.constData());
            QVERIFY2(!station.Errors.contains("Bearer abc"), qPrintable(program));
            QVERIFY2(!std::filesystem::exists(records), qPrintable(program));
            QVERIFY2(!std::filesystem::exists(folder.Path() / "spool"), qPrintable(program));
        }
    }

    // The window reads the [station] table of the command line's configuration file alike: every key
    // the command line takes is taken, and a key or value it cannot take is refused naming the file ("@/"
    // stands for the test's folder).
    void StartupTakesTheStationsConfigurationFile_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error");
        QTest::newRow("every option of the command line")
            << "records = \"@/records.jsonl\"\nwatch = \"@/by-path\"\nunits = 3\nstall = 5\ntimeout = 120\n"
               "firmware-dir = \"@/\"\nsums = \"@/station.toml\"\nstation = \"L7-S1\"\n"
               "operator = \"Ann Li\"\nwork-order = \"WO-4711\"\non-result = \"cat\"\n"
               "post = \"http://127.0.0.1:9/u\"\npost-ca = \"@/station.toml\"\nspool = \"@/spool\"\n"
               "quiet = true\n"
               "require-serial = true\nserial-pattern = \"KV24-\\\\d{7}\"\n"
               "scanner = \"@/ttyS4\"\nscanner-baud = 19200\n"
            << QStringList{"--help"} << 0 << QString();
        QTest::newRow("no station option")
            << "stal = 5\n"
            << QStringList{"/dev/null"} << 1 << "@/station.toml:2:1: station.stal is no station option";
        QTest::newRow("units without a folder to watch")
            << "units = 2\n"
            << QStringList{"/dev/null"} << 1 << "@/station.toml:2:9: station.units: needs --watch";
        QTest::newRow("a value the option refuses")
            << "stall = 0\n"
            << QStringList{"/dev/null"} << 1 << "@/station.toml:2:9: station.stall: Value 0 not in range";
        QTest::newRow("a server records can never reach")
            << "post = \"ftp://127.0.0.1/u\"\n"
            << QStringList{"/dev/null"} << 1
            << "@/station.toml:2:8: station.post: not an http or https address with a host";
        QTest::newRow("a serial pattern that is no regular expression")
            << "serial-pattern = \"(\"\n"
            << QStringList{"/dev/null"} << 1
            << "@/station.toml:2:18: station.serial-pattern: ( is no regular expression";
    }
    void StartupTakesTheStationsConfigurationFile() {
        QFETCH(QString, table);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        test::TempFolder folder("kv-station-config");
        const QString here = QString::fromStdString(folder.Path().string()) + "/";
        const std::filesystem::path config = folder.Path() / "station.toml";
        std::ofstream(config) << "[station]\n" << table.replace("@/", here).toStdString();
        StationProgram station(folder.Path(),
                               QStringList{"--config", QString::fromStdString(config.string())} + arguments);
        QVERIFY(station.Process.waitForFinished(20000));
        QCOMPARE(station.Process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(station.Process.exitCode() == exitCode, station.Errors.constData());
        QVERIFY2(station.Errors.contains(error.replace("@/", here).toUtf8()), station.Errors.constData());
        QVERIFY(!std::filesystem::exists(folder.Path() / "records.jsonl"));
    }

    // The window hands each record to the line's command and to the server's spool, as the command line does.
    void RecordsReachTheLinesCommandAndTheSpool() {
        Sim completes({"--part", "4139"});
        QVERIFY(!completes.Pty.empty());
        test::TempFolder folder("kv-station-delivery");
        const std::filesystem::path records = folder.Path() / "records.jsonl";
        const std::filesystem::path handed = folder.Path() / "handed.jsonl";
        const std::filesystem::path spool = folder.Path() / "spool";
        StationProgram station(folder.Path(),
                               {"--records", QString::fromStdString(records.string()), "--on-result",
                                QString::fromStdString("cat >> " + handed.string()), "--post",
                                "http://127.0.0.1:9/u", "--spool", QString::fromStdString(spool.string()),
                                QString::fromStdString(completes.Pty)});
        QVERIFY(station.Process.waitForStarted());
        // Nothing listens on the server's port: the record stays in the spool.
        const auto spooled = [&] {
            std::error_code error;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(spool, error))
                if (entry.is_regular_file() && entry.path().string().find(".json") != std::string::npos)
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(Records(records).size() == 1 && Records(handed).size() == 1 && spooled(),
                                 60000);
        QCOMPARE(Records(handed)[0]["record_id"].get<std::string>(),
                 Records(records)[0]["record_id"].get<std::string>());
        station.Signal(SIGTERM);
        QVERIFY(station.Process.waitForFinished(20000));
        QCOMPARE(station.Process.exitCode(), 143);
    }

    // The window's thread hands a scan to the engine through the driver, as it hands the switch: the
    // device that waited for it starts with it, and the answer and every report come back on that thread.
    void DriverHandsScansToTheEngine() {
        Sim receiver({"--part", "4139"});
        QVERIFY(!receiver.Pty.empty());
        TempFolder folder("kv-stationgui-scans");
        const std::filesystem::path path = folder.Path() / "records.jsonl";
        RecordsFile records;
        QVERIFY(records.Open(path.string()));
        StationRun run;
        run.Settings.RequireSerial = true;
        run.Records = &records;
        run.Devices = {receiver.Pty};
        HeardHere heard;
        QObject context;
        {
            StationDriver driver(run, heard, &context, nullptr);
            QTRY_COMPARE(heard.Waiting, std::vector<WaitReason>{WaitReason::NeedsScan});
            std::optional<ScanResult> answer;
            QThread* answeredOn = nullptr;
            driver.Scan("SN-9", [&](const ScanResult& result) {
                answer = result;
                answeredOn = QThread::currentThread();
            });
            QTRY_VERIFY(answer.has_value());
            QCOMPARE(answeredOn, QThread::currentThread());
            QCOMPARE(answer->Verdict, ScanVerdict::Accepted);
            QCOMPARE(answer->Message, "SN-9 goes to the unit on " + receiver.Pty);
            QTRY_COMPARE_WITH_TIMEOUT(heard.Ended.size(), std::size_t(1), 60000);
            QCOMPARE(heard.Started.size(), std::size_t(1));
            QCOMPARE(heard.Started[0].UnitSerial, std::string("SN-9"));
            QCOMPARE(*heard.Ended[0].Outcome, RunOutcome::Completed);
        }
        QCOMPARE(heard.Elsewhere, 0);
        const std::vector<nlohmann::json> lines = Records(path);
        QCOMPARE(lines.size(), std::size_t(1));
        QCOMPARE(lines[0]["unit_serial"].get<std::string>(), std::string("SN-9"));
    }

    // A records file that takes nothing: the unit that completed is no success on its tile or in the
    // counts, the alarm stands with the count and holds new units until the operator clicks it.
    void LostRecordIsNoSuccess() {
        Sim completes({"--part", "4139"});
        QVERIFY(!completes.Pty.empty());
        Bench bench({completes.Pty}, {}, "/dev/full");
        StationWindow& window = *bench.Window;
        QTRY_COMPARE_WITH_TIMEOUT(window.Unwritten(), 1, 60000);

        StationTile* tile = window.Tile(completes.Pty);
        QCOMPARE(tile->Content().State, Phase::Failed);
        QCOMPARE(tile->ResultText(), QString("Record not written"));
        QCOMPARE(window.windowTitle(), QString("KvUploader Station: 0 passed, 1 failed"));
        QVERIFY(window.CountsLabel()->text().contains("First-pass yield -"));
        QVERIFY(window.AlarmButton()->isVisible());
        QVERIFY(window.AlarmButton()->text().contains("Records not written: 1"));
        QVERIFY(!window.TakingNewUnits());
        QVERIFY(window.TakeNewUnitsBox()->isChecked());

        window.AlarmButton()->click();
        QVERIFY(!window.AlarmButton()->isVisible());
        QVERIFY(window.TakingNewUnits());
        // The operator's switch still rules once the alarm is seen.
        window.TakeNewUnitsBox()->setChecked(false);
        QVERIFY(!window.TakingNewUnits());
    }

    // The program keeps the lost record whole on stderr; a signal with nothing under way ends it at once,
    // with exit 8.
    void LostRecordGoesToStderr() {
        Sim completes({"--part", "4139"});
        QVERIFY(!completes.Pty.empty());
        TempFolder folder("kv-station-full");
        StationProgram station(folder.Path(),
                               {"--records", "/dev/full", QString::fromStdString(completes.Pty)});
        QVERIFY(station.Process.waitForStarted());
        nlohmann::json record;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const QByteArray& line : station.Errors.split('\n'))
                    if (line.startsWith('{')) {
                        record = nlohmann::json::parse(line.toStdString(), nullptr, false);
                        return true;
                    }
                return false;
            }(),
            60000);
        QCOMPARE(record.value("outcome", std::string()), std::string("completed"));
        QCOMPARE(record.value("device", std::string()), completes.Pty);
        QVERIFY(station.Errors.contains("could not be written to /dev/full"));
        station.Signal(SIGTERM);
        QVERIFY(station.Process.waitForFinished(20000));
        // The lost record wins over the signal, so a service manager sees it.
        QCOMPARE(station.Process.exitCode(), int(ExitUnitFailed));
    }

    // A record the spool could not take is in the records file: the unit keeps its result, a standing
    // alarm counts such records until the operator has seen it, and units go on.
    void UnspooledRecordRaisesAStandingAlarm() {
        Bench bench({});
        StationObserver& engine = *bench.Window;
        UnitStatus unit = CompletingUnit(engine, 1);
        unit.Spooled = false;
        engine.OnUnitEnded(unit, UnitRecord{}, true);
        QCOMPARE(bench.Window->Tile(unit.Device)->Content().State, Phase::Completed);
        QVERIFY(bench.Window->SpoolAlarmButton()->isVisible());
        QVERIFY(bench.Window->SpoolAlarmButton()->text().contains("could not take: 1"));
        QVERIFY(bench.Window->TakingNewUnits());
        bench.Window->SpoolAlarmButton()->click();
        QVERIFY(!bench.Window->SpoolAlarmButton()->isVisible());
    }

    // A change from a unit that has ended, reported late, never paints the next unit on its socket.
    void LateChangeOfAnEndedUnitLeavesTheNextAlone() {
        Bench bench({});
        StationObserver& engine = *bench.Window;
        UnitStatus first = CompletingUnit(engine, 1);
        engine.OnUnitEnded(first, UnitRecord{}, true);
        first.Outcome.reset();
        UnitStatus next = first;
        next.Id = 2;
        engine.OnUnitStarted(next);

        UnitStatus late = first;
        late.PartNumber = "4139";
        late.Image = "ImageQ87B";
        late.Position = 900;
        late.Upper = 1000;
        engine.OnUnitChanged(late);
        bench.Window->Redraw();
        const TileContent& shown = bench.Window->Tile(first.Device)->Content();
        QCOMPARE(shown.State, Phase::Handshaking);
        QCOMPARE(shown.Position, 0u);
        QVERIFY(shown.PartNumber.isEmpty());
    }

    // The header's first-pass yield is what `report` makes of the records the window wrote: a unit that
    // follows a failed one on its socket is a retry.
    void YieldAsReportCountsIt() {
        TempFolder sockets("kv-sockets");
        const std::filesystem::path socket = sockets.Path() / "pci-0000:00:14.0-usb-0:1.3:1.0-port0";
        Bench bench({}, sockets.Path().string());
        StationWindow& window = *bench.Window;
        for (const char* part : {"9999", "4139"}) {
            Sim sim({"--part", part});
            const int ended = window.Ended();
            std::filesystem::create_symlink(sim.Pty, socket);
            QTRY_COMPARE_WITH_TIMEOUT(window.Ended(), ended + 1, 60000);
            std::filesystem::remove(socket);
        }
        QCOMPARE(window.Yield().FirstAttempts(), 1);

        RecordsReport report;
        std::vector<std::string> warnings;
        std::ifstream in(bench.RecordsPath);
        report.Add(bench.RecordsPath.string(), in, warnings);
        std::smatch figures;
        const std::string summary = report.Summary();
        QVERIFY(std::regex_search(summary, figures, std::regex(R"(\((\d+) of (\d+) first attempts\))")));
        QCOMPARE(window.Yield().FirstPasses(), std::stoi(figures[1]));
        QCOMPARE(window.Yield().FirstAttempts(), std::stoi(figures[2]));
    }

    // A checksum list the window cannot use keeps it from starting with a box that says why in the user's
    // language, for each check of a signed list, above the problem line naming the files.
    void FirmwareRefusalSaysWhyInTheUsersLanguage_data() {
        QTest::addColumn<QByteArray>("key");  // the release key file's contents
        QTest::addColumn<bool>("signature");  // a SHA256SUMS.sig of zeros beside the list
        QTest::addColumn<QString>("meaning"); // the reason's English text
        const QByteArray ed25519 = "-----BEGIN PUBLIC KEY-----\n"
                                   "MCowBQYDK2VwAyEABmiOqnQfeJYkKpAKU58tyJg+YVNdmpi3+0iBNY7/ZkY=\n"
                                   "-----END PUBLIC KEY-----\n";
        QTest::newRow("key unreadable")
            << QByteArray("line3-s1\n") << false << "The release key cannot be read.";
        QTest::newRow("key not Ed25519")
            << QByteArray("-----BEGIN PUBLIC KEY-----\n"
                          "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEx5GM4Hwt4/SFLYATsYeicgjdzGJw\n"
                          "vMFdVtAqucRDU++P/m9NwjLokysD53ksi47xp8Xn4KRSM0Mo8MicWeOq3Q==\n"
                          "-----END PUBLIC KEY-----\n")
            << false << "The release key is not an Ed25519 key.";
        QTest::newRow("signature missing")
            << ed25519 << false << "The checksum list is not signed: its signature file is missing.";
        QTest::newRow("signature does not match") << ed25519 << true
                                                  << "The signature does not match: the checksum list was "
                                                     "changed after it was signed, or another key "
                                                     "signed it.";
    }
    void FirmwareRefusalSaysWhyInTheUsersLanguage() {
        QFETCH(QByteArray, key);
        QFETCH(bool, signature);
        QFETCH(QString, meaning);
        test::TempFolder folder("kv-station-refusal");
        const std::filesystem::path sums = folder.Path() / "SHA256SUMS",
                                    keyFile = folder.Path() / "release.pem";
        std::ofstream(sums) << std::string(64, '0') << "  ImageQ87B.bin\n";
        std::ofstream(keyFile) << key.toStdString();
        if (signature)
            std::ofstream(folder.Path() / "SHA256SUMS.sig") << std::string(64, '\0');
        const ReleasedFirmware release = LoadReleasedFirmware({}, sums.string(), keyFile.string());
        const std::string& problem = release.Problem;
        QVERIFY(!problem.empty());

        QTranslator pack;
        QVERIFY(pack.load("KvUpdateChs", KV_TEXT_PACK_DIR));
        QCoreApplication::installTranslator(&pack);
        const QString text = FirmwareRefusalText(release);
        QCoreApplication::removeTranslator(&pack);
        const QString translated = pack.translate("kv::CoreTexts", meaning.toUtf8().constData());
        QVERIFY2(!translated.isEmpty(), qPrintable(meaning));
        QVERIFY2(text.contains(translated), qPrintable(text));
        QVERIFY2(!text.contains(meaning), qPrintable(text));
        QVERIFY2(text.endsWith(QString::fromStdString(problem)), qPrintable(text));
    }

    // A release that does not hold an image its list names keeps the window from starting too, with a box
    // that says so in the user's language above the line naming the image.
    void ReleaseWithoutItsImagesSaysSoInTheUsersLanguage() {
        test::TempFolder folder("kv-station-refusal");
        const std::filesystem::path sums = folder.Path() / "SHA256SUMS";
        std::ofstream(sums) << std::string(64, '0') << "  ImageQ87B.bin\n";
        const ReleasedFirmware release = LoadReleasedFirmware({}, sums.string(), {});
        QCOMPARE(static_cast<int>(release.Fault), static_cast<int>(ReleaseFault::Image));
        QTranslator pack;
        QVERIFY(pack.load("KvUpdateChs", KV_TEXT_PACK_DIR));
        QCoreApplication::installTranslator(&pack);
        const QString text = FirmwareRefusalText(release);
        QCoreApplication::removeTranslator(&pack);
        const QString translated = pack.translate(
            "kv::FirmwareRefusal", "The station cannot start: the released firmware does not hold "
                                   "the images its checksum list names, so no receiver would be "
                                   "updated.");
        QVERIFY(!translated.isEmpty());
        QVERIFY2(text.startsWith(translated), qPrintable(text));
        QVERIFY2(text.endsWith(QString::fromStdString(release.Problem)), qPrintable(text));
        QVERIFY2(text.contains("ImageQ87B.bin"), qPrintable(text));
    }

    // A unit the line refuses before its first block (a real route check over HTTP): its tile says so in
    // the window's words with the line's reason (a control character in it shown as a space), the events
    // of the window's engine tell the line's answer, and the receiver got no block.
    void ARefusalOfTheLineIsOnTheTileAndInTheEvents() {
        TempFolder folder("kv-stationgui-route");
        RecordSink line(folder.Path() / "requests.jsonl");
        QVERIFY(line.Start({"--body", "{\"allowed\": false, \"reason\": \"WO-4711 is closed\\u001b[2J\"}"}));
        Sim refused({"--part", "4139"});
        QVERIFY(!refused.Pty.empty());
        RecordsFile records;
        QVERIFY(records.Open((folder.Path() / "records.jsonl").string()));
        EventsOutput events;
        QCOMPARE(events.Open((folder.Path() / "events.jsonl").string()), std::string());
        Registry settings((folder.Path() / "registry.reg").string());
        ScriptedQuestion question;
        StationWindowSetup setup;
        setup.Settings.RouteCheck = RouteCheckSettings{{line.Url("http", "/route"), "", ""}};
        setup.Records = &records;
        setup.RecordsPath = (folder.Path() / "records.jsonl").string();
        setup.Identity = MakeRecordIdentity("bench-3", "kvuploader-station test", std::nullopt, std::nullopt);
        setup.Devices = {refused.Pty};
        setup.Events = &events;
        {
            StationWindow window(setup, settings, question);
            window.show();
            QTRY_COMPARE_WITH_TIMEOUT(PhaseOf(window, refused.Pty), Phase::Failed, 30000);
            const StationTile& tile = *window.Tile(refused.Pty);
            QCOMPARE(tile.ResultText(), QString("Refused by the line"));
            QVERIFY2(tile.StateText().contains(
                         "The line refused this unit: WO-4711 is closed [2J. Nothing was sent."),
                     qPrintable(tile.StateText()));
        }
        // kvsim ends once the port is closed; it may have ended already.
        refused.Process.waitForFinished(20000);
        QCOMPARE(refused.Process.state(), QProcess::NotRunning);
        QVERIFY(refused.Process.readAllStandardOutput().contains("received: 0 of"));
        std::vector<std::string> told;
        for (const nlohmann::json& event : Records(folder.Path() / "events.jsonl"))
            told.push_back(event["event"].get<std::string>() +
                           (event.contains("route_check")
                                ? " " + event["route_check"]["result"].get<std::string>()
                                : std::string()));
        QCOMPARE(told, (std::vector<std::string>{"station-started", "unit-started", "identity",
                                                 "route-check refused", "unit-ended", "station-ending"}));
    }

    // The words of the line's refusals are in the Chinese text pack.
    void LineRefusalTextsAreTranslated() {
        QTranslator pack;
        QVERIFY(pack.load("KvUpdateChs", KV_TEXT_PACK_DIR));
        for (const char* text :
             {"Refused by the line", "Line not answering", "The line refused this unit. Nothing was sent.",
              "The line refused this unit: %1. Nothing was sent.",
              "The line did not answer whether this unit may be written (%1). Nothing was sent."})
            QVERIFY2(!pack.translate("kv::Outcomes", text).isEmpty(), text);
    }

    // The texts of a lost record are in the Chinese text pack.
    void LostRecordTextsAreTranslated() {
        QTranslator pack;
        QVERIFY(pack.load("KvUpdateChs", KV_TEXT_PACK_DIR));
        for (const char* text :
             {"Record not written", "%1; its record is not in the records file", "Record written late",
              "%1; its record was held and is in the records file now",
              "New units wait until you have seen that records are missing from the records file.",
              "Records not written: %1. New units wait: click here once the records file is seen to."})
            QVERIFY2(!pack.translate("kv::StationWindow", text).isEmpty(), text);
    }

    // The grid holds as many columns as its width has room for, and reflows as the width changes.
    void GridReflowsWithItsWidth() {
        TileGrid grid;
        for (int k = 0; k < 5; ++k)
            grid.Add(new StationTile(QString::number(k)));
        grid.show();
        const int tile = StationTile(QString()).width();
        for (int columns : {1, 2, 4}) {
            grid.resize(tile * columns + tile / 2 + 20 * columns, 800);
            QCOMPARE(grid.Columns(), columns);
        }
    }

    // The switches answer their keys (a mnemonic clicks its box after a short delay); the sound's choice is
    // kept in the settings.
    void SwitchesFromTheKeyboard() {
        Bench bench({});
        StationWindow& window = *bench.Window;
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(window.TakeNewUnitsBox()->isChecked());
        QTest::keyClick(&window, Qt::Key_T, Qt::AltModifier);
        QTRY_VERIFY(!window.TakeNewUnitsBox()->isChecked());
        QTest::keyClick(&window, Qt::Key_T, Qt::AltModifier);
        QTRY_VERIFY(window.TakeNewUnitsBox()->isChecked());
        QVERIFY(window.SoundBox()->isChecked());
        QTest::keyClick(&window, Qt::Key_S, Qt::AltModifier);
        QTRY_VERIFY(!window.SoundBox()->isChecked());
        QCOMPARE(bench.Settings.ReadDword(ProgramKey, L"StationSound"), std::optional<std::uint32_t>(0));
    }

    // Labels typed into the window wait in the queue in order, and each goes to the next unit that starts:
    // its tile and its record carry it.
    void ScansReachTheirUnitsInOrder() {
        TempFolder sockets("kv-sockets");
        Bench bench({}, sockets.Path().string());
        StationWindow& window = *bench.Window;
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QCOMPARE(QApplication::focusWidget(), window.Scans()->Line());
        TypeScan("SN-1001");
        TypeScan(" SN-1002 ");
        QTRY_COMPARE(window.Scans()->QueueText(), QString("Next unit: SN-1001    then SN-1002"));

        const std::filesystem::path first = SocketIn(sockets, "1.1"), second = SocketIn(sockets, "1.2");
        Sim one({"--part", "4139"});
        std::filesystem::create_symlink(one.Pty, first);
        QTRY_VERIFY_WITH_TIMEOUT(window.Tile(first.string()), 10000);
        QTRY_COMPARE(window.Scans()->QueueText(), QString("Next unit: SN-1002"));
        Sim two({"--part", "4139"});
        std::filesystem::create_symlink(two.Pty, second);
        QTRY_COMPARE_WITH_TIMEOUT(window.Ended(), 2, 60000);
        QCOMPARE(window.Scans()->QueueText(), QString("No scans waiting"));

        QCOMPARE(window.Tile(first.string())->SerialText(), QString("Serial number SN-1001"));
        QCOMPARE(window.Tile(second.string())->SerialText(), QString("Serial number SN-1002"));
        std::map<std::string, std::string> serials;
        for (const nlohmann::json& record : Records(bench.RecordsPath))
            serials[record["device"].get<std::string>()] = record["unit_serial"].get<std::string>();
        const std::map<std::string, std::string> expected{{first.string(), "SN-1001"},
                                                          {second.string(), "SN-1002"}};
        QCOMPARE(serials, expected);
    }

    // With --require-serial a device waits on a tile that asks for its label, and starts on that tile
    // with the label scanned.
    void RequiredSerialHoldsTheDeviceUntilItsScan() {
        Sim sim({"--part", "4139"});
        QVERIFY(!sim.Pty.empty());
        Bench bench({sim.Pty}, {}, {}, {true, {}});
        StationWindow& window = *bench.Window;
        QTRY_COMPARE_WITH_TIMEOUT(PhaseOf(window, sim.Pty), Phase::Waiting, 10000);
        QCOMPARE(window.Tile(sim.Pty)->StateText(), QString("Waiting: scan the unit's label"));
        QCOMPARE(window.Running(), 0);

        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        TypeScan("SN-2001");
        QTRY_COMPARE_WITH_TIMEOUT(PhaseOf(window, sim.Pty), Phase::Completed, 60000);
        QCOMPARE(window.TileCount(), 1);
        QCOMPARE(window.Tile(sim.Pty)->SerialText(), QString("Serial number SN-2001"));
        const std::vector<nlohmann::json> records = Records(bench.RecordsPath);
        QCOMPARE(records.size(), std::size_t(1));
        QCOMPARE(records[0]["unit_serial"].get<std::string>(), std::string("SN-2001"));
    }

    // What the station makes of a scan is shown: a label the pattern refuses is not queued, a label
    // scanned twice waits once, a unit this station updated today is queued with a warning ("%T": the
    // time of that update).
    void ScanAnswersAreShown_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("updatedToday");
        QTest::addColumn<QStringList>("scans");
        QTest::addColumn<QString>("queue");
        QTest::addColumn<int>("verdict");
        QTest::addColumn<QString>("answer");
        QTest::newRow("refused by the pattern")
            << "SN-\\d{4}" << QString() << QStringList{"XX-1"} << "No scans waiting"
            << int(ScanVerdict::Refused) << "XX-1 does not match the serial pattern SN-\\d{4}; not taken";
        QTest::newRow("scanned twice")
            << QString() << QString() << QStringList{"SN-3001", "SN-3001"} << "Next unit: SN-3001"
            << int(ScanVerdict::Duplicate) << "SN-3001 is already waiting for a unit; taken once";
        QTest::newRow("updated today") << QString() << "SN-3002" << QStringList{"SN-3002"}
                                       << "Next unit: SN-3002" << int(ScanVerdict::AlreadyUpdated)
                                       << "SN-3002 already updated at %T on this station; it waits for "
                                          "the next unit";
    }
    void ScanAnswersAreShown() {
        QFETCH(QString, pattern);
        QFETCH(QString, updatedToday);
        QFETCH(QStringList, scans);
        QFETCH(QString, queue);
        QFETCH(int, verdict);
        QFETCH(QString, answer);
        TempFolder folder("kv-station-scans");
        const std::filesystem::path records = folder.Path() / "records.jsonl";
        const QDateTime updated = QDateTime::currentDateTimeUtc();
        std::ofstream(records) << nlohmann::json{{"schema", 3},
                                                 {"unit_serial", updatedToday.toStdString()},
                                                 {"outcome", "completed"},
                                                 {"time", updated.toString(Qt::ISODate).toStdString()}}
                                      .dump()
                               << "\n";
        Bench bench({}, {}, records, {false, pattern.toStdString()});
        StationWindow& window = *bench.Window;
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        for (const QString& scan : scans)
            TypeScan(scan);
        QTRY_COMPARE(window.Scans()->AnswerText(),
                     answer.replace("%T", updated.toLocalTime().toString("HH:mm")));
        QCOMPARE(int(*window.Scans()->LastVerdict()), verdict);
        QCOMPARE(window.Scans()->QueueText(), queue);
        QCOMPARE(Records(records).size(), std::size_t(1));
    }

    // A receiver plugged in while taking new units is off waits on a tile that says so, and is taken on
    // that tile once taking resumes.
    void PausedDeviceIsTakenOnResume() {
        TempFolder sockets("kv-sockets");
        const std::filesystem::path socket = SocketIn(sockets, "1.4");
        Bench bench({}, sockets.Path().string());
        StationWindow& window = *bench.Window;
        window.TakeNewUnitsBox()->setChecked(false);
        Sim sim({"--part", "4139"});
        std::filesystem::create_symlink(sim.Pty, socket);
        QTRY_COMPARE_WITH_TIMEOUT(PhaseOf(window, socket), Phase::Waiting, 10000);
        QCOMPARE(window.Tile(socket.string())->StateText(), QString("Waiting: taking new units is paused"));
        QCOMPARE(window.Running(), 0);

        window.TakeNewUnitsBox()->setChecked(true);
        QTRY_COMPARE_WITH_TIMEOUT(PhaseOf(window, socket), Phase::Completed, 60000);
        QCOMPARE(window.TileCount(), 1);
        QCOMPARE(Records(bench.RecordsPath).size(), std::size_t(1));
    }

    // A waiting device's tile goes when it is unplugged; a socket that had a unit keeps that unit's
    // result, marked unplugged.
    void WaitingTileGoesWithItsDevice() {
        TempFolder sockets("kv-sockets");
        const std::filesystem::path socket = SocketIn(sockets, "2.1");
        Bench bench({}, sockets.Path().string(), {}, {true, {}});
        StationWindow& window = *bench.Window;
        Sim sim({"--part", "4139"});
        std::filesystem::create_symlink(sim.Pty, socket);
        QTRY_COMPARE_WITH_TIMEOUT(PhaseOf(window, socket), Phase::Waiting, 10000);
        QCOMPARE(window.TileCount(), 1);
        std::filesystem::remove(socket);
        QTRY_COMPARE_WITH_TIMEOUT(window.TileCount(), 0, 10000);
        QVERIFY(!window.Tile(socket.string()));

        StationObserver& engine = *bench.Window;
        UnitStatus ended = CompletingUnit(engine, 1);
        engine.OnUnitEnded(ended, UnitRecord{}, true);
        engine.OnDeviceWaiting(ended.Device, WaitReason::NeedsScan);
        QCOMPARE(window.Tile(ended.Device)->Content().State, Phase::Waiting);
        engine.OnDeviceRemoved(ended.Device);
        QCOMPARE(window.TileCount(), 1);
        QCOMPARE(window.Tile(ended.Device)->Content().State, Phase::Completed);
        QVERIFY(window.Tile(ended.Device)->Content().Unplugged);
    }

    // A receiver plugged in before the station started is no unit: its tile says so until it is unplugged;
    // plugged in again, it is updated on that socket.
    void PresentAtStartTileGoesWithItsDevice() {
        TempFolder sockets("kv-sockets");
        const std::filesystem::path socket = SocketIn(sockets, "3.2");
        Sim sim({"--part", "4139"});
        std::filesystem::create_symlink(sim.Pty, socket);
        Bench bench({}, sockets.Path().string());
        StationWindow& window = *bench.Window;
        QTRY_VERIFY_WITH_TIMEOUT(window.Tile(socket.string()), 10000);
        QCOMPARE(window.Tile(socket.string())->Content().State, Phase::Waiting);
        QCOMPARE(window.Tile(socket.string())->StateText(),
                 QString("Present when the station started: unplug and plug in again to update it"));
        QCOMPARE(window.Running(), 0);
        std::filesystem::remove(socket);
        QTRY_COMPARE_WITH_TIMEOUT(window.TileCount(), 0, 10000);

        std::filesystem::create_symlink(sim.Pty, socket);
        QTRY_COMPARE_WITH_TIMEOUT(PhaseOf(window, socket), Phase::Completed, 60000);
        QCOMPARE(Records(bench.RecordsPath).size(), std::size_t(1));
    }

    // Esc drops the scans waiting, on the scan line and anywhere in the window.
    void EscapeClearsTheQueue_data() {
        QTest::addColumn<bool>("onTheLine");
        QTest::newRow("on the scan line") << true;
        QTest::newRow("on the window") << false;
    }
    void EscapeClearsTheQueue() {
        QFETCH(bool, onTheLine);
        Bench bench({});
        StationWindow& window = *bench.Window;
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        TypeScan("SN-4001");
        TypeScan("SN-4002");
        QTRY_COMPARE(window.Scans()->QueueText(), QString("Next unit: SN-4001    then SN-4002"));
        QTest::keyClick(onTheLine ? static_cast<QWidget*>(window.Scans()->Line()) : &window, Qt::Key_Escape);
        QTRY_COMPARE(window.Scans()->QueueText(), QString("No scans waiting"));
    }

    // The scan line has the keyboard focus from the start, takes it back from the window's other widgets,
    // and has it again once the question before closing was answered; no input method garbles what the
    // scanner types.
    void ScanLineKeepsTheFocus() {
        Sim silent({"--part", "4139", "--silent"});
        Bench bench({silent.Pty});
        StationWindow& window = *bench.Window;
        QLineEdit* line = window.Scans()->Line();
        QVERIFY(!line->testAttribute(Qt::WA_InputMethodEnabled));
        QCOMPARE(line->inputMethodHints(), Qt::ImhLatinOnly | Qt::ImhNoPredictiveText);
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QCOMPARE(QApplication::focusWidget(), line);

        window.TakeNewUnitsBox()->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), line);

        QTRY_COMPARE_WITH_TIMEOUT(window.Running(), 1, 10000);
        bench.Question.InDialog = true;
        window.close();
        QVERIFY(bench.Question.DialogHadFocus);
        QVERIFY(window.isVisible());
        QTRY_COMPARE(QApplication::focusWidget(), line);
    }

    // The header's first-pass yield takes a unit scanned again as a retry wherever it is plugged in, and
    // says how retries were told.
    void YieldBySerialNumberOrBySocket_data() {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<int>("firstAttempts");
        QTest::addColumn<QString>("yield");
        QTest::newRow("by serial number") << "SN-5001" << 1 << "First-pass yield 0 % (by serial number)";
        QTest::newRow("by socket") << QString() << 2 << "First-pass yield 50 % (by socket)";
    }
    void YieldBySerialNumberOrBySocket() {
        QFETCH(QString, serial);
        QFETCH(int, firstAttempts);
        QFETCH(QString, yield);
        Bench bench({});
        StationObserver& engine = *bench.Window;
        for (const auto& [id, device, outcome] : {std::tuple{1, "/dev/ttyUSB1", RunOutcome::Stalled},
                                                  std::tuple{2, "/dev/ttyUSB2", RunOutcome::Completed}}) {
            UnitStatus unit;
            unit.Id = id;
            unit.Device = device;
            unit.UnitSerial = serial.toStdString();
            engine.OnUnitStarted(unit);
            unit.Outcome = outcome;
            engine.OnUnitEnded(unit, UnitRecord{}, true);
        }
        QCOMPARE(bench.Window->Yield().FirstAttempts(), firstAttempts);
        QVERIFY2(bench.Window->CountsLabel()->text().contains(yield),
                 qPrintable(bench.Window->CountsLabel()->text()));
    }

    // The waiting tiles, the serial number's line, the queue and the scans' answers are in the Chinese text
    // pack, and shown so.
    void ScanTextsInChinese() {
        QTranslator pack;
        QVERIFY(pack.load("KvUpdateChs", KV_TEXT_PACK_DIR));
        QVERIFY(QCoreApplication::installTranslator(&pack));
        const auto chinese = [&](const char* context, const char* text) {
            const QString translated = pack.translate(context, text);
            if (translated.isEmpty())
                qWarning("not in the text pack: %s", text);
            return translated;
        };
        Bench bench({});
        StationWindow& window = *bench.Window;
        StationObserver& engine = window;
        const struct {
            WaitReason Reason;
            const char* Text;
        } waits[] = {{WaitReason::NeedsScan, "Waiting: scan the unit's label"},
                     {WaitReason::Paused, "Waiting: taking new units is paused"},
                     {WaitReason::RecordsRefused, "Waiting: the records file takes no records"}};
        for (const auto& wait : waits) {
            engine.OnDeviceWaiting("/dev/ttyUSB3", wait.Reason);
            const QString expected = chinese("kv::StationWindow", wait.Text);
            QVERIFY(!expected.isEmpty());
            QCOMPARE(window.Tile("/dev/ttyUSB3")->StateText(), expected);
        }
        engine.OnDevicePresent("/dev/ttyUSB4");
        const QString present = chinese(
            "kv::StationWindow", "Present when the station started: unplug and plug in again to update it");
        QVERIFY(!present.isEmpty());
        QCOMPARE(window.Tile("/dev/ttyUSB4")->StateText(), present);
        engine.OnDeviceRemoved("/dev/ttyUSB4");
        QVERIFY(!window.Tile("/dev/ttyUSB4"));
        UnitStatus unit;
        unit.Id = 1;
        unit.Device = "/dev/ttyUSB3";
        unit.UnitSerial = "SN-6000";
        engine.OnUnitStarted(unit);
        QCOMPARE(window.Tile(unit.Device)->SerialText(),
                 chinese("kv::StationTile", "Serial number %1").arg("SN-6000"));

        engine.OnScansWaiting({"SN-6001", "SN-6002"});
        const QString next = chinese("kv::ScanBar", "Next unit: %1"),
                      then = chinese("kv::ScanBar", "then %1");
        QVERIFY(!next.isEmpty() && !then.isEmpty());
        QCOMPARE(window.Scans()->QueueText(), next.arg("SN-6001") + "    " + then.arg("SN-6002"));
        engine.OnScansWaiting({});
        QCOMPARE(window.Scans()->QueueText(), chinese("kv::ScanBar", "No scans waiting"));

        const struct {
            ScanResult Result;
            QString Expected;
        } answers[] = {
            {{ScanVerdict::AlreadyUpdated, "SN-6003", "SN-6003 already updated at 10:42 on this station",
              "10:42"},
             chinese("kv::ScanBar", "%1 already updated at %2 on this station; it waits for the next unit")
                 .arg("SN-6003", "10:42")},
            {{ScanVerdict::Duplicate, "SN-6003", {}, {}},
             chinese("kv::ScanBar", "%1 is already waiting for a unit; taken once").arg("SN-6003")},
            {{ScanVerdict::Refused, "X", {}, {}},
             chinese("kv::ScanBar", "%1 does not match the serial pattern %2; not taken").arg("X", "")},
        };
        for (const auto& answer : answers) {
            window.Scans()->ShowAnswer(answer.Result);
            QCOMPARE(window.Scans()->AnswerText(), answer.Expected);
        }
        QVERIFY(!chinese("kv::StationWindow", "(by serial number)").isEmpty());
        QVERIFY(!chinese("kv::StationWindow", "(by socket)").isEmpty());
    }

    // A reload reaches what the window shows: a unit that starts after it stalls after the new stall and
    // its tile says so, as its record does; a scan is refused naming the new pattern; the header names the
    // new firmware folder; the reload's line is in the status bar.
    void ReloadReachesTheTilesTheScanLineAndTheHeader() {
        TempFolder released("kv-released"), sockets("kv-sockets");
        WriteImages(released.Path());
        const std::string said = "reloaded: units that start from now use the release read now (no checksum "
                                 "list); units under way finish on theirs";
        Bench bench({}, sockets.Path().string(), {}, {}, "/dev/serial/by-path", FirmwareStore::BuiltIn(),
                    [&](const std::function<void(LinePriority, const std::string&)>& say) {
                        say(LinePriority::Info, said);
                        return std::optional(Reloaded(released.Path(), 2, "KV-\\d+"));
                    });
        StationWindow& window = *bench.Window;
        window.Reload();
        QTRY_COMPARE(window.NoticeLabel()->FullText(), QString::fromStdString(said));
        QVERIFY2(
            window.FirmwareLabel()->FullText().contains(QString::fromStdString(released.Path().string())),
            qPrintable(window.FirmwareLabel()->FullText()));
        QVERIFY(!window.ReloadRefusedLabel()->isVisible());

        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        TypeScan("XX-1");
        QTRY_COMPARE(window.Scans()->AnswerText(),
                     QString("XX-1 does not match the serial pattern KV-\\d+; not taken"));

        Sim stalls({"--part", "4139", "--drop-ack", "3"});
        const std::filesystem::path socket = SocketIn(sockets, "1.5");
        std::filesystem::create_symlink(stalls.Pty, socket);
        QTRY_COMPARE_WITH_TIMEOUT(PhaseOf(window, socket), Phase::Failed, 60000);
        const StationTile& tile = *window.Tile(socket.string());
        QCOMPARE(tile.ResultText(), QString("Stalled"));
        QVERIFY2(tile.StateText().startsWith("No answer from the receiver for 2 s."),
                 qPrintable(tile.StateText()));
        const std::vector<nlohmann::json> records = Records(bench.RecordsPath);
        QCOMPARE(records.size(), std::size_t(1));
        QVERIFY(records[0]["detail"].get<std::string>().starts_with("no answer from the receiver for 2 s"));
        QCOMPARE(records[0]["operator"].get<std::string>(), std::string("Bo"));
    }

    // A refused reload says why in the header and the status bar until a reload is taken; a reload's long
    // line is cut at the window's edge with an ellipsis and shows whole on hover.
    void ReloadRefusalsAndLongLinesAreShownWhole() {
        TempFolder released("kv-released");
        WriteImages(released.Path());
        const std::string problem = "/etc/kvuploader/station.conf:2:1: station.stal is no station option";
        const std::string taken =
            "reloaded: units that start from now use the release read now (checksum list "
            "SHA-256 " +
            std::string(64, 'a') +
            ") and the options of /etc/kvuploader/station.conf; units under way finish "
            "on theirs";
        bool refuse = true;
        Bench bench({}, {}, {}, {}, "/dev/serial/by-path", FirmwareStore::BuiltIn(),
                    [&](const std::function<void(LinePriority, const std::string&)>& say)
                        -> std::optional<StationReloaded> {
                        if (refuse) {
                            say(LinePriority::Error, problem);
                            say(LinePriority::Error,
                                "reload refused: the station goes on with the configuration and the release "
                                "it had");
                            return std::nullopt;
                        }
                        say(LinePriority::Info, taken);
                        return Reloaded(released.Path(), 10, {});
                    });
        StationWindow& window = *bench.Window;
        window.resize(700, 640);
        const QString before = window.FirmwareLabel()->FullText();
        window.Reload();
        QTRY_VERIFY(window.ReloadRefusedLabel()->isVisible());
        QVERIFY(window.ReloadRefusedLabel()->FullText().startsWith(QString::fromStdString(problem)));
        QVERIFY(window.ReloadRefusedLabel()->FullText().contains("reload refused"));
        QVERIFY(window.NoticeLabel()->FullText().startsWith(QString::fromStdString(problem)));
        QCOMPARE(window.FirmwareLabel()->FullText(), before);

        refuse = false;
        window.Reload();
        QTRY_COMPARE(window.NoticeLabel()->FullText(), QString::fromStdString(taken));
        QVERIFY(!window.ReloadRefusedLabel()->isVisible());
        const FittedLabel& notice = *window.NoticeLabel();
        QVERIFY(notice.IsCut());
        QVERIFY2(notice.text().endsWith(QChar(0x2026)), qPrintable(notice.text()));
        QVERIFY(notice.fontMetrics().horizontalAdvance(notice.text()) <= notice.contentsRect().width());
        QVERIFY(notice.geometry().right() < window.width());
        QCOMPARE(notice.toolTip(), QString::fromStdString(taken));
    }

    // A record the records file refused and takes later: the tile of its unit says the record is in the file
    // now, and the yield counts it as `report` will.
    void HeldRecordAppendedLaterIsFollowedByItsTile() {
        TempFolder folder("kv-stationgui-fifo");
        const std::filesystem::path fifo = folder.Path() / "records.fifo";
        QCOMPARE(mkfifo(fifo.c_str(), 0600), 0);
        const auto ignored = std::signal(SIGPIPE, SIG_IGN); // a write with no reader fails with EPIPE
        int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
        Sim completes({"--part", "4139"});
        QVERIFY(!completes.Pty.empty());
        {
            Bench bench({completes.Pty}, {}, fifo);
            close(reader);
            StationWindow& window = *bench.Window;
            QTRY_COMPARE_WITH_TIMEOUT(window.Unwritten(), 1, 60000);
            const StationTile& tile = *window.Tile(completes.Pty);
            QCOMPARE(tile.ResultText(), QString("Record not written"));

            reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            QVERIFY(reader >= 0);
            QTRY_COMPARE_WITH_TIMEOUT(tile.ResultText(), QString("Record written late"), 20000);
            QCOMPARE(tile.StateText(),
                     QString("Completed; its record was held and is in the records file now"));
            QCOMPARE(tile.Content().State, Phase::Failed); // as the engine counts it
            QCOMPARE(window.Yield().FirstPasses(), 1);
            QCOMPARE(window.Yield().FirstAttempts(), 1);
            char buffer[8192];
            const ssize_t got = read(reader, buffer, sizeof buffer);
            QVERIFY(got > 0);
            const nlohmann::json record =
                nlohmann::json::parse(std::string(buffer, static_cast<std::size_t>(got)));
            QCOMPARE(record["device"].get<std::string>(), completes.Pty);
            QCOMPARE(record["outcome"].get<std::string>(), std::string("completed"));
        }
        close(reader);
        std::signal(SIGPIPE, ignored);
    }

    // A tile's name depends on its own socket: two present tiles read "2" and "1" and stand in that name's
    // order, a socket on a hub port "1.10" after them by its numbers, and a tile keeps its name when another
    // adapter goes.
    void SocketLabelsStayPutAndOrderTheTiles() {
        TempFolder sockets("kv-sockets");
        Bench bench({}, sockets.Path().string());
        StationWindow& window = *bench.Window;
        StationObserver& engine = window;
        const std::string two = SocketIn(sockets, "2").string(), one = SocketIn(sockets, "1").string();
        engine.OnDevicePresent(two);
        engine.OnDevicePresent(one);
        UnitStatus unit;
        unit.Id = 1;
        unit.Device = "/dev/ttyUSB5";
        unit.Socket = "pci-0000:00:14.0-usb-0:1.10:1.0-port0";
        engine.OnUnitStarted(unit);
        QCOMPARE(window.Tile(two)->Name(), QString("2"));
        QCOMPARE(window.Tile(one)->Name(), QString("1"));
        QCOMPARE(window.Tile(unit.Device)->Name(), QString("1.10"));
        const auto place = [&](const std::string& device) {
            const QPoint at = window.Tile(device)->pos();
            return std::pair(at.y(), at.x());
        };
        QVERIFY(place(one) < place(unit.Device));
        QVERIFY(place(unit.Device) < place(two));

        engine.OnDeviceRemoved(one);
        QVERIFY(!window.Tile(one));
        QCOMPARE(window.Tile(two)->Name(), QString("2"));
        engine.OnDeviceRemoved(unit.Device);
        QCOMPARE(window.Tile(two)->Name(), QString("2"));
    }

    // In the Chinese window the title stays English for the supervisors' scripts, and the engine's notices
    // are in Chinese with the paths they name.
    void TitleStaysEnglishAndNoticesAreTranslated() {
        QTranslator pack;
        QVERIFY(pack.load("KvUpdateChs", KV_TEXT_PACK_DIR));
        QCoreApplication::installTranslator(&pack);
        TempFolder folder("kv-notices");
        const std::filesystem::path missing = folder.Path() / "by-path";
        {
            Bench bench({}, missing.string());
            StationWindow& window = *bench.Window;
            const QString waiting = pack.translate("kv::Notices", "waiting for %1 to appear");
            QVERIFY(!waiting.isEmpty());
            QTRY_COMPARE(window.NoticeLabel()->FullText(),
                         waiting.arg(QString::fromStdString(missing.string())));
            EndUnit(window, 1, "/dev/ttyUSB7", RunOutcome::Stalled, "no answer");
            static_cast<StationObserver&>(window).OnCountsChanged({0, 1, 0, 0});
            QCOMPARE(window.windowTitle(), QString("KvUploader Station: 0 passed, 1 failed"));
        }
        QCoreApplication::removeTranslator(&pack);
    }

    // Every notice's template is in the text pack, with each of its values; a notice is shown by the
    // template that made it, with the values as they are, and one that no template makes for certain stays as
    // it is.
    void NoticesInChinese_data() {
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("pattern"); // empty: shown as it is
        QTest::addColumn<QStringList>("values");
        QTest::newRow("the scanner") << "/dev/ttyUSB3 is the scanner (/dev/ttyUSB3); not a unit"
                                     << "%1 is the scanner (%2); not a unit"
                                     << QStringList{"/dev/ttyUSB3", "/dev/ttyUSB3"};
        QTest::newRow("the longer of two templates")
            << "cannot watch /dev/serial/by-path nor a folder above it any more: No such file or directory"
            << "cannot watch %1 nor a folder above it any more: %2"
            << QStringList{"/dev/serial/by-path", "No such file or directory"};
        QTest::newRow("a reload with its options")
            << "reloaded: units that start from now use the release read now (checksum list SHA-256 ab12) "
               "and "
               "the options of /etc/kvuploader/station.conf; units under way finish on theirs"
            << "reloaded: units that start from now use the release read now (checksum list SHA-256 %1) and "
               "the "
               "options of %2; units under way finish on theirs"
            << QStringList{"ab12", "/etc/kvuploader/station.conf"};
        QTest::newRow("held records appended")
            << "the records file /srv/r.jsonl takes records again: 2 held records appended"
            << "the records file %1 takes records again: %2 held records appended"
            << QStringList{"/srv/r.jsonl", "2"};
        QTest::newRow("a value holding a marker") << "/dev/a%2b appeared; watching it"
                                                  << "%1 appeared; watching it" << QStringList{"/dev/a%2b"};
        QTest::newRow("a value holding the template's words")
            << "/tmp/a is the scanner (b is the scanner (c); not a unit" << QString() << QStringList();
        QTest::newRow("no template") << "something else happened" << QString() << QStringList();
    }
    void NoticesInChinese() {
        QFETCH(QString, english);
        QFETCH(QString, pattern);
        QFETCH(QStringList, values);
        QTranslator pack;
        QVERIFY(pack.load("KvUpdateChs", KV_TEXT_PACK_DIR));
        for (const char* notice : NoticeTemplates()) {
            const QString translated = pack.translate("kv::Notices", notice);
            QVERIFY2(!translated.isEmpty() && translated != QString::fromLatin1(notice), notice);
            for (int k = 1; k <= 9; ++k)
                QVERIFY2(QString::fromLatin1(notice).contains(QString("%%1").arg(k)) ==
                             translated.contains(QString("%%1").arg(k)),
                         notice);
        }
        QCoreApplication::installTranslator(&pack);
        const QString shown = NoticeText(english.toStdString());
        QCoreApplication::removeTranslator(&pack);
        QString expected = english;
        if (!pattern.isEmpty()) {
            expected = pack.translate("kv::Notices", pattern.toUtf8().constData());
            // One marker at a time, each once, so that a value holding "%2" stays as it is.
            for (int k = values.size(); k >= 1; --k)
                expected.replace(QString("%%1").arg(k), values[k - 1]);
        }
        QCOMPARE(shown, expected);
    }

    // A receiver whose firmware file cannot be used: its tile says what is wrong with the file.
    void RefusedFirmwareTileSaysWhy() {
        Sim refused({"--part", "4139"});
        QVERIFY(!refused.Pty.empty());
        TempFolder empty("kv-no-firmware");
        Bench bench({refused.Pty}, {}, {}, {}, "/dev/serial/by-path",
                    FirmwareStore::FromFolder(empty.Path()));
        QTRY_COMPARE_WITH_TIMEOUT(PhaseOf(*bench.Window, refused.Pty), Phase::Failed, 60000);
        const StationTile& tile = *bench.Window->Tile(refused.Pty);
        QCOMPARE(tile.ResultText(), QString("Firmware refused"));
        QVERIFY2(tile.StateText().contains(
                     QRegularExpression("^The firmware file Image\\w+\\.bin cannot be used: the "
                                        "file is missing\\. Nothing was sent\\.$")),
                 qPrintable(tile.StateText()));
    }

    // The window may be as narrow as one column of tiles, and there, in either language, every text shows
    // whole or cut with an ellipsis: the counts, the header's paths, the scans waiting, a notice, the tiles.
    void NothingIsClippedAtTheWindowsMinimumSize_data() {
        QTest::addColumn<bool>("chinese");
        QTest::newRow("English") << false;
        QTest::newRow("Chinese") << true;
    }
    void NothingIsClippedAtTheWindowsMinimumSize() {
        QFETCH(bool, chinese);
        QTranslator pack;
        QVERIFY(pack.load("KvUpdateChs", KV_TEXT_PACK_DIR));
        if (chinese)
            QCoreApplication::installTranslator(&pack);
        {
            Bench bench({});
            StationWindow& window = *bench.Window;
            StationObserver& engine = window;
            for (int k = 0; k < 3; ++k) {
                UnitStatus unit;
                unit.Id = 10 + k;
                unit.Device = "/dev/ttyUSB" + std::to_string(k);
                unit.UnitSerial = "KV24-00123456789-LOT-2026-12-13-" + std::to_string(k);
                engine.OnUnitStarted(unit);
                unit.Outcome = k == 0 ? RunOutcome::Completed : RunOutcome::Refused;
                unit.Values = NotReleased();
                engine.OnUnitEnded(unit, UnitRecord{}, true);
            }
            engine.OnCountsChanged({1, 2, 0, 0});
            engine.OnScansWaiting({"KV24-0012345", "KV24-0012346", "KV24-0012347"});
            engine.OnNotice("cannot watch /dev/serial/by-path nor a folder above it any more: No such file");
            window.Scans()->ShowAnswer({ScanVerdict::Duplicate, "KV24-0012345", {}, {}});
            window.resize(window.minimumSizeHint());
            QTRY_COMPARE(window.size(), window.minimumSizeHint());
            QVERIFY2(window.width() < 2 * StationTile(QString()).width(),
                     qPrintable(QString::number(window.width())));
            QCoreApplication::processEvents();
            const QStringList clipped = ClippedTexts(window);
            QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(" | ")));
            QVERIFY(window.CountsLabel()->IsCut());
        }
        QCoreApplication::removeTranslator(&pack);
    }

    // Quit after a unit that failed: the window closes, and the program's end gives 8 from the engine's
    // counts, as the command line's station ends for the same unit.
    void QuitAfterAFailedUnitExitsAsTheCommandLine() {
        {
            Sim unknown({"--part", "9999"});
            QVERIFY(!unknown.Pty.empty());
            Bench bench({unknown.Pty});
            StationWindow& window = *bench.Window;
            QTRY_COMPARE_WITH_TIMEOUT(window.Ended(), 1, 60000);
            window.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&window));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q, Qt::ControlModifier);
            QTRY_VERIFY(!window.isVisible());
            const StationState state = window.EngineState();
            QCOMPARE(StationExitCode(state.Counts, {}, 0), int(ExitUnitFailed));
        }
        Sim unknown({"--part", "9999"});
        QVERIFY(!unknown.Pty.empty());
        TempFolder folder("kv-station-cli");
        StationProgram station(folder.Path(),
                               {"station", "--records",
                                QString::fromStdString((folder.Path() / "r.jsonl").string()),
                                QString::fromStdString(unknown.Pty)},
                               KVUPLOADER_CLI_PATH);
        QVERIFY(station.Process.waitForFinished(60000));
        QCOMPARE(station.Process.exitCode(), int(ExitUnitFailed));
    }
};

} // namespace kv::test

QTEST_MAIN(kv::test::StationWindowTest)
#include "StationWindowTest.moc"
