/*
 * Helpers shared by the whole-run figures: progress lines on stderr, medians, a one-line account
 * of a child's outcome, and summed resource usage. They also start kvsim as a receiver and judge
 * how it ended. StartReceiver and StartSilentReceiver both go through StartSim, which reads the
 * terminal's name from kvsim's first output line; ReceiverVerdict then waits for kvsim to end.
 */
#include "RunSupport.h"

#include <algorithm>
#include <cstdio>

namespace kv::bench {

namespace {

// The simulated line hands over each byte when its time on the wire has passed. Timed waits are late by
// up to the timer slack (50 us by default), once or twice a frame; kvsim gets the least, so that its lateness
// does not count against the uploader.
constexpr unsigned long SimTimerSlackNs = 1;

std::string LastLine(const std::string& text) {
    // Trailing CR/LF goes first so a final newline does not give an empty last line; text of only
    // newlines gives npos + 1 = 0, an empty string.
    std::string trimmed = text.substr(0, text.find_last_not_of("\r\n") + 1);
    std::size_t start = trimmed.find_last_of('\n');
    return start == std::string::npos ? trimmed : trimmed.substr(start + 1);
}

std::string StartSim(const Settings& settings, ChildProcess& sim, std::vector<std::string> options,
                     std::string& terminal) {
    options.insert(options.begin(), settings.Sim);
    // The caller's options come first, then --linger 2.
    options.insert(options.end(), {"--linger", "2"});
    if (!sim.Start(options, {.Environment = settings.Environment, .TimerSlackNs = SimTimerSlackNs}))
        return sim.Failure();
    auto hasLine = [](const std::string& out, const std::string&) {
        return out.find('\n') != std::string::npos;
    };
    // Any newline ends the wait; the terminal is the text before the first one.
    if (!sim.WaitForOutput(hasLine, Clock::now() + StartLimit))
        return "kvsim did not name its terminal; " + Describe(sim);
    terminal = sim.Out().substr(0, sim.Out().find('\n'));
    return "";
}

} // namespace

void Progress(const std::string& text) {
    std::fprintf(stderr, "kv_whole_runs: %s\n", text.c_str());
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // An even count gives the upper middle value: {1,2,3,4} gives index 2, so 3. An empty vector
    // gives 0.
    return values.empty() ? 0 : values[values.size() / 2];
}

std::string Describe(const ChildProcess& child) {
    std::string why = LastLine(child.Err());
    // When stderr has no text, the last line of stdout explains the outcome.
    if (why.empty())
        why = LastLine(child.Out());
    return child.Name() + ": " + child.Outcome() + (why.empty() ? "" : " (" + why + ")");
}

std::string StartReceiver(const Settings& settings, ChildProcess& sim, const Receiver& receiver,
                          std::string& terminal) {
    std::vector<std::string> options = {"--part", receiver.Part};
    // A latency wins over pacing: with both set, only --latency is passed.
    if (receiver.LatencyMs > 0)
        options.insert(options.end(), {"--latency", std::to_string(receiver.LatencyMs)});
    else if (receiver.Paced)
        options.push_back("--pace");
    return StartSim(settings, sim, options, terminal);
}

std::string StartSilentReceiver(const Settings& settings, ChildProcess& sim, std::string& terminal) {
    return StartSim(settings, sim, {"--part", "QT", "--silent"}, terminal);
}

std::string ReceiverVerdict(ChildProcess& sim) {
    if (!sim.WaitUntil(Clock::now() + EndLimit))
        return "kvsim did not end after the run";
    // Success needs both exit code 0 and "verified:" somewhere in kvsim's output.
    if (sim.ExitCode() != 0 || sim.Out().find("verified:") == std::string::npos)
        return Describe(sim);
    return "";
}

double CpuSecondsOf(const rusage& usage) {
    auto inSeconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return inSeconds(usage.ru_utime) + inSeconds(usage.ru_stime);
}

double ContextSwitchesOf(const rusage& usage) {
    return static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw);
}

} // namespace kv::bench
