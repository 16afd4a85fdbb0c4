// One simulated receiver (kvsim) run from Qt code: started with its options, its terminal learnt from its
// first line, and ended with what it said. Used by the window tests, the window benchmark and the
// screenshot driver.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>
#include <string>

namespace kv {

class SimReceiver {
public:
    explicit SimReceiver(const QString& program) : Program(program) {}
    // Ends kvsim if it still runs.
    ~SimReceiver();
    SimReceiver(const SimReceiver&) = delete;
    SimReceiver& operator=(const SimReceiver&) = delete;

    // The terminal's path; empty when kvsim did not start or said nothing within the limit.
    QString Start(const QStringList& options, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Waits at most limit for kvsim to end by itself (once the window has closed the line); true when it
    // says that the firmware arrived intact (exit 0).
    bool Confirmed(std::chrono::milliseconds limit);
    // "kvsim: exit 1 (failed: 3 of 1666 blocks arrived)": why it did not do its part.
    std::string Describe();

    QProcess Process;

private:
    QString Program;
};

} // namespace kv
