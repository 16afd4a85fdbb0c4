// kvuploader itself, offscreen, stopped by each signal while connected to a simulated receiver: it exits
// 128 + the signal's number, its trace ends with the port released, and the port has its settings back.
#include "OpenWatch.h"
#include "StopSignalRows.h"
#include "TempFolder.h"
#include "app/SettingsKey.h"
#include "platform/Registry.h"

#include <QProcess>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <termios.h>
#include <unistd.h>

namespace kv::test {
namespace {

// The terminal's settings as anyone who opens it finds them.
std::optional<termios> SettingsOf(const std::string& device) {
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    termios settings{};
    const bool read = tcgetattr(fd, &settings) == 0;
    close(fd);
    return read ? std::optional<termios>(settings) : std::nullopt;
}

} // namespace

class ProgramSignalTest : public QObject {
    Q_OBJECT

private slots:
    void ASignalReleasesThePortAndEndsTheProgram_data() { AddStopSignalRows(); }
    void ASignalReleasesThePortAndEndsTheProgram() {
        QFETCH(int, signal);
        QFETCH(int, exitCode);
        QProcess sim;
        sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sim.start(KVSIM_PATH, {"--part", "QT", "--pace"});
        QVERIFY(sim.waitForReadyRead(20000));
        const std::string pty = sim.readLine().trimmed().toStdString();
        const std::optional<termios> before = SettingsOf(pty);
        QVERIFY(before);

        TempFolder folder("kv-program-signal");
        {
            Registry settings((folder.Path() / "registry.reg").string());
            QVERIFY(settings.WriteString(CompanyKey, L"PortOfMonitor", L"COM3"));
        }
        const std::filesystem::path trace = folder.Path() / "trace.txt";
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("KVUPLOADER_CONFIG_HOME", QString::fromStdString(folder.Path().string()));
        environment.insert("KVUPLOADER_COM3", QString::fromStdString(pty));
        environment.insert("KVUPLOADER_TRACE", QString::fromStdString(trace.string()));
        QProcess program;
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(KVUPLOADER_PATH, {});
        QVERIFY(program.waitForStarted());
        // Connected to the stored port at start-up, as the window always is.
        QTRY_VERIFY_WITH_TIMEOUT(HoldsOpen(program.processId(), pty), 20000);

        ::kill(static_cast<pid_t>(program.processId()), signal);
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), exitCode);

        std::ifstream in(trace);
        std::stringstream text;
        text << in.rdbuf();
        QVERIFY2(text.str().find("disconnect") != std::string::npos, text.str().c_str());
        const std::optional<termios> after = SettingsOf(pty);
        QVERIFY(after);
        QCOMPARE(cfgetospeed(&*after), cfgetospeed(&*before));
        QCOMPARE(after->c_cflag, before->c_cflag);
        sim.kill();
        sim.waitForFinished();
    }
};

} // namespace kv::test

QTEST_MAIN(kv::test::ProgramSignalTest)
#include "ProgramSignalTest.moc"
