/*
 * Runs kvsim in a QProcess the object owns. Start launches it and blocks until its first stdout
 * line, Confirmed waits for it to exit and checks how it ended, and Describe turns the process
 * state and last stderr line into a message. The destructor ends it if it still runs.
 */
#include "guicommon/SimReceiver.h"

#include <QElapsedTimer>
#include <QList>

namespace kv {

SimReceiver::~SimReceiver() {
    if (Process.state() == QProcess::NotRunning)
        return;
    Process.terminate();
    // terminate asks it to end; kill follows only if it has not ended within 5 s.
    if (!Process.waitForFinished(5000)) {
        Process.kill();
        Process.waitForFinished(5000);
    }
}

QString SimReceiver::Start(const QStringList& options, std::chrono::milliseconds limit) {
    Process.start(Program, options);
    if (!Process.waitForStarted(static_cast<int>(limit.count())))
        return {};
    QElapsedTimer clock;
    clock.start();
    // Waits in 100 ms slices until a whole line arrives, the process ends or the limit passes.
    // Since waitForStarted is also allowed the full limit, Start can take about twice it.
    while (!Process.canReadLine() && Process.state() == QProcess::Running && clock.elapsed() < limit.count())
        Process.waitForReadyRead(100);
    return Process.canReadLine() ? QString::fromLocal8Bit(Process.readLine().trimmed()) : QString();
}

bool SimReceiver::Confirmed(std::chrono::milliseconds limit) {
    Process.waitForFinished(static_cast<int>(limit.count()));
    return Process.state() == QProcess::NotRunning && Process.exitStatus() == QProcess::NormalExit &&
           Process.exitCode() == 0;
}

std::string SimReceiver::Describe() {
    if (Process.error() == QProcess::FailedToStart)
        return "cannot start " + Program.toStdString() + " (" + Process.errorString().toStdString() + ")";
    std::string outcome = Process.state() != QProcess::NotRunning ? "still running"
                          : Process.exitStatus() == QProcess::CrashExit
                              ? "killed by a signal"
                              : "exit " + std::to_string(Process.exitCode());
    const QList<QByteArray> lines = Process.readAllStandardError().trimmed().split('\n');
    const std::string why = lines.isEmpty() ? std::string() : lines.last().toStdString();
    return "kvsim: " + outcome + (why.empty() ? "" : " (" + why + ")");
}

} // namespace kv
