// The station window against several simulated receivers at once: the tiles, the title and the records
// of units that complete and fail, a socket re-plugged through the watched folder, closing while a unit
// is under way, a records file that takes nothing, the program stopped by signals, the short names
// of the sockets, and the labels scanned into the scan line.
#include "stationgui/StationWindow.h"

#include "OpenWatch.h"
#include "StopSignals.h"
#include "TempFolder.h"
#include "platform/Registry.h"
#include "station/RecordsFile.h"
#include "station/RecordsReport.h"
#include "stationgui/ScanBar.h"
#include "stationgui/SocketNames.h"
#include "stationgui/StationTile.h"
#include "stationgui/StopQuestion.h"
#include "stationgui/TileGrid.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <csignal>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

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

// kvuploader-station itself, offscreen, with its settings in `folder`.
class StationProgram {
public:
    // `program` may be kvuploader-cli instead, given the same options; `token` is the post's
    // Authorization value (none when empty).
    StationProgram(const std::filesystem::path& folder, const QStringList& arguments,
                   const QString& program = KVUPLOADER_STATION_PATH, const QString& token = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("KVUPLOADER_CONFIG_HOME", QString::fromStdString(folder.string()));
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
                   std::filesystem::path records = {}, Scanning scanning = {}) {
        RecordsPath = records.empty() ? Folder.Path() / "records.jsonl" : records;
        if (!Records.Open(RecordsPath.string()))
            qFatal("the records file cannot be written");
        StationWindowSetup setup;
        setup.Settings.StallSeconds = 1;
        setup.Settings.RequireSerial = scanning.RequireSerial;
        setup.Settings.SerialPattern = scanning.Pattern;
        setup.Records = &Records;
        setup.RecordsPath = RecordsPath.string();
        setup.Identity = MakeRecordIdentity("bench-3", "kvuploader-station test", "Ann Li", std::nullopt);
        setup.WatchFolder = std::move(watch);
        setup.Devices = std::move(devices);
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
    void OnDeviceWaiting(const std::string&, WaitReason reason) override { Waiting.push_back(Here(reason)); }
    void OnScansWaiting(const std::vector<std::string>& serials) override { Scans.push_back(Here(serials)); }
    void OnNotice(const std::string&) override { Here(0); }

    std::vector<UnitStatus> Started, Ended;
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

} // namespace

class StationWindowTest : public QObject {
    Q_OBJECT

private slots:
    void ShortNamesTellSocketsApart_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("one socket keeps its name") << QStringList{"pci-0000:00:14.0-usb-0:1.2:1.0-port0"}
                                                   << QStringList{"pci-0000:00:14.0-usb-0:1.2:1.0-port0"};
        QTest::newRow("hub ports") << QStringList{"pci-0000:00:14.0-usb-0:1.1:1.0-port0",
                                                  "pci-0000:00:14.0-usb-0:1.2:1.0-port0",
                                                  "pci-0000:00:14.0-usb-0:2.1:1.0-port0"}
                                   << QStringList{"1.1", "1.2", "2.1"};
        QTest::newRow("cut only at separators")
            << QStringList{"usb-0:1.10:1.0", "usb-0:1.11:1.0"} << QStringList{"10", "11"};
        QTest::newRow("a name inside another stays whole")
            << QStringList{"port-a", "port-a-b"} << QStringList{"a", "a-b"};
        QTest::newRow("nothing shared") << QStringList{"a", "b"} << QStringList{"a", "b"};
    }
    void ShortNamesTellSocketsApart() {
        QFETCH(QStringList, names);
        QFETCH(QStringList, expected);
        std::vector<std::string> given;
        for (const QString& name : names)
            given.push_back(name.toStdString());
        QStringList shortNames;
        for (const std::string& name : ShortSocketNames(given))
            shortNames << QString::fromStdString(name);
        QCOMPARE(shortNames, expected);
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
    void SignalStopsTheUnitsUnderWay_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("exitCode");
        for (const StopSignal& stop : StopSignals)
            QTest::newRow(stop.Name) << stop.Number << stop.ExitCode;
    }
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

    // The window reads the [station] table of the command line's configuration file alike: every option
    // the two share is taken, and a key or value it cannot take is refused naming the file ("@/" stands
    // for the test's folder).
    void StartupTakesTheStationsConfigurationFile_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error");
        QTest::newRow("every option the window shares")
            << "records = \"@/records.jsonl\"\nwatch = \"@/by-path\"\nstall = 5\ntimeout = 120\n"
               "firmware-dir = \"@/\"\nsums = \"@/station.toml\"\nstation = \"L7-S1\"\n"
               "operator = \"Ann Li\"\nwork-order = \"WO-4711\"\non-result = \"cat\"\n"
               "post = \"http://127.0.0.1:9/u\"\npost-ca = \"@/station.toml\"\nspool = \"@/spool\"\n"
               "require-serial = true\nserial-pattern = \"KV24-\\\\d{7}\"\n"
            << QStringList{"--help"} << 0 << QString();
        QTest::newRow("an option of the command line only")
            << "units = 1\n"
            << QStringList{"/dev/null"} << 1 << "@/station.toml: station.units is no station option";
        QTest::newRow("a value the option refuses")
            << "stall = 0\n"
            << QStringList{"/dev/null"} << 1 << "@/station.toml: --stall: Value 0 not in range";
        QTest::newRow("a server records can never reach")
            << "post = \"ftp://127.0.0.1/u\"\n"
            << QStringList{"/dev/null"} << 1 << "not an http or https address with a host";
        QTest::newRow("a serial pattern that is no regular expression")
            << "serial-pattern = \"(\"\n"
            << QStringList{"/dev/null"} << 1 << "--serial-pattern: ( is no regular expression";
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
            StationDriver driver(run, heard, &context);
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

    // The program keeps the lost record whole on stderr; a signal with nothing under way ends it at once.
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
        QCOMPARE(station.Process.exitCode(), 143);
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

    // The texts of a lost record are in the Chinese text pack.
    void LostRecordTextsAreTranslated() {
        QTranslator pack;
        QVERIFY(pack.load("KvUpdateChs", KV_TEXT_PACK_DIR));
        for (const char* text :
             {"Record not written", "%1; its record is not in the records file",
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
                     {WaitReason::Paused, "Waiting: taking new units is paused"}};
        for (const auto& wait : waits) {
            engine.OnDeviceWaiting("/dev/ttyUSB3", wait.Reason);
            const QString expected = chinese("kv::StationWindow", wait.Text);
            QVERIFY(!expected.isEmpty());
            QCOMPARE(window.Tile("/dev/ttyUSB3")->StateText(), expected);
        }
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
            {{ScanVerdict::AlreadyUpdated, "SN-6003", "SN-6003 already updated at 10:42 on this station"},
             chinese("kv::ScanBar", "%1 already updated at %2 on this station; it waits for the next unit")
                 .arg("SN-6003", "10:42")},
            {{ScanVerdict::Duplicate, "SN-6003", {}},
             chinese("kv::ScanBar", "%1 is already waiting for a unit; taken once").arg("SN-6003")},
            {{ScanVerdict::Refused, "X", {}},
             chinese("kv::ScanBar", "%1 does not match the serial pattern %2; not taken").arg("X", "")},
        };
        for (const auto& answer : answers) {
            window.Scans()->ShowAnswer(answer.Result);
            QCOMPARE(window.Scans()->AnswerText(), answer.Expected);
        }
        QVERIFY(!chinese("kv::StationWindow", "(by serial number)").isEmpty());
        QVERIFY(!chinese("kv::StationWindow", "(by socket)").isEmpty());
    }
};

} // namespace kv::test

QTEST_MAIN(kv::test::StationWindowTest)
#include "StationWindowTest.moc"
