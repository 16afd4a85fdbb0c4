#include "CpuWindow.h"
#include "Figures.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <list>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <vector>

namespace kv::bench {

namespace {

constexpr int StationPaced = 4;          // paced receivers updated at once
constexpr int StationCrowd = 16;         // unpaced receivers updated at once
constexpr double StationTimeGoal = 1.03; // the paced units' end, all at once over one alone
constexpr double StationCpuGoal = 1.2;   // CPU per block, all at once over one alone
constexpr double IdleStationGoal = 0.1;  // percent of one core
// Long enough for a rewrite of the metrics file (every 15 s) and twenty watchdog pings.
constexpr auto ServiceWindow = seconds(20);

struct StationRun {
    std::string Failure;
    double Seconds = 0;     // from starting the station to its end
    double Cpu = 0;         // the station's whole run, all threads
    std::size_t Blocks = 0; // arrived at all receivers together
    double CpuPerBlock() const { return Blocks > 0 ? Cpu / static_cast<double>(Blocks) : 0; }
};

// One kvuploader-cli station updating `units` receivers at once, each playing the part; every unit must
// complete and every receiver verify the whole firmware.
StationRun RunStation(const Settings& settings, const std::string& part, bool paced, int units,
                      seconds limit) {
    StationRun run;
    std::list<ChildProcess> receivers;
    std::vector<std::string> cli = {settings.Cli, "station", "--quiet", "--timeout",
                                    std::to_string(limit.count())};
    for (int k = 0; k < units; ++k) {
        std::string terminal;
        if (run.Failure = StartReceiver(settings, receivers.emplace_back(), {part, paced}, terminal);
            !run.Failure.empty())
            return run;
        cli.push_back(terminal);
    }
    ChildProcess station;
    const auto start = Clock::now();
    if (!station.Start(cli, {.Environment = settings.Environment})) {
        run.Failure = station.Failure();
        return run;
    }
    if (!station.WaitUntil(start + limit + EndLimit)) {
        run.Failure =
            "kvuploader-cli station did not end within " + std::to_string((limit + EndLimit).count()) + " s";
        return run;
    }
    run.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (station.ExitCode() != 0) {
        run.Failure = Describe(station);
        return run;
    }
    for (ChildProcess& sim : receivers) {
        if (run.Failure = ReceiverVerdict(sim); !run.Failure.empty())
            return run;
        const std::size_t at = sim.Out().find("received: ");
        std::size_t blocks = 0;
        if (at == std::string::npos || std::sscanf(sim.Out().c_str() + at, "received: %zu", &blocks) != 1) {
            run.Failure = "kvsim did not say how many blocks arrived";
            return run;
        }
        run.Blocks += blocks;
    }
    run.Cpu = CpuSecondsOf(station.Usage());
    return run;
}

// One unit alone and then `units` at once, back to back, as the station figures compare them.
struct StationPair {
    StationRun Alone;
    StationRun Crowd;
    // The first failure; empty when both runs succeeded.
    const std::string& Failure() const { return Alone.Failure.empty() ? Crowd.Failure : Alone.Failure; }
};

// The crowd runs only when the unit alone succeeded.
StationPair RunAloneThenCrowd(const Settings& settings, const std::string& part, bool paced, int units,
                              seconds aloneLimit, seconds crowdLimit) {
    StationPair pair;
    pair.Alone = RunStation(settings, part, paced, 1, aloneLimit);
    if (pair.Alone.Failure.empty())
        pair.Crowd = RunStation(settings, part, paced, units, crowdLimit);
    return pair;
}

// A station watching an empty folder: the CPU it uses waiting for devices.
CpuRun IdleStation(const Settings& settings) {
    const std::string folder = settings.Temp + "/devices";
    std::filesystem::create_directories(folder);
    ChildProcess station;
    if (!station.Start({settings.Cli, "station", "--watch", folder}, {.Environment = settings.Environment})) {
        CpuRun run;
        run.Failure = station.Failure();
        return run;
    }
    auto watching = [](const std::string&, const std::string& err) {
        return err.find("watching") != std::string::npos;
    };
    return MeasureCpu(station, watching);
}

// The same station as a service runs it: its metrics file rewritten every 15 s and a watchdog ping every
// second (WATCHDOG_USEC of 2 s) to the service manager's notify socket, read as the manager reads it (a
// full socket would hold the station's loop in its send). The run's Handshakes are the pings in the window.
CpuRun IdleServiceStation(const Settings& settings) {
    CpuRun run;
    const std::string folder = settings.Temp + "/devices", notify = settings.Temp + "/notify";
    std::filesystem::create_directories(folder);
    UniqueFd manager(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    notify.copy(address.sun_path, sizeof address.sun_path - 1);
    if (notify.size() >= sizeof address.sun_path ||
        bind(manager.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        run.Failure = "cannot make the notify socket " + notify;
        return run;
    }
    std::atomic<std::size_t> pings{0};
    std::jthread reader([&manager, &pings](std::stop_token stop) {
        pollfd wait{manager.Get(), POLLIN, 0};
        while (!stop.stop_requested())
            if (poll(&wait, 1, 100) > 0) {
                char message[4096];
                const ssize_t got = recv(manager.Get(), message, sizeof message, 0);
                if (got > 0 && std::string_view(message, static_cast<std::size_t>(got)) == "WATCHDOG=1")
                    ++pings;
            }
    });
    std::vector<std::string> environment = settings.Environment;
    environment.insert(environment.end(), {"NOTIFY_SOCKET=" + notify, "WATCHDOG_USEC=2000000"});
    ChildProcess station;
    if (!station.Start(
            {settings.Cli, "station", "--watch", folder, "--metrics", settings.Temp + "/station.prom"},
            {.Environment = environment})) {
        run.Failure = station.Failure();
        return run;
    }
    auto watching = [](const std::string&, const std::string& err) {
        return err.find("watching") != std::string::npos;
    };
    return MeasureCpu(
        station, watching, [&pings] { return pings.load(); }, ServiceWindow);
}

} // namespace

// Many units at once against one alone, run back to back. The paced pair takes about 46 s and
// its ratio swings by a few tenths of a percent, far inside the goal, so one pair is enough; the unpaced
// pairs are short and swing by more, so they repeat as figure 1 does and the medians count.
void StationFigures(const Settings& settings, FigureTable& table) {
    const std::string part = "41S6";
    const std::string timeLabel =
        Printf("6 station: %d paced Image4166 (41S6) at once over 1 alone, at %.0f", StationPaced, FastBaud);
    const std::string timeGoal = Printf("<= %.2f", StationTimeGoal);
    if (settings.Quick) {
        table.Add(timeLabel, "skipped (--quick)", timeGoal, "-");
    } else {
        Progress(Printf("station, part 41S6 paced, 1 unit and then %d at once, about 46 s", StationPaced));
        const StationPair pair =
            RunAloneThenCrowd(settings, part, true, StationPaced, seconds(90), seconds(90));
        if (!pair.Failure().empty())
            return table.Fail(timeLabel, pair.Failure());
        const double ratio = pair.Crowd.Seconds / pair.Alone.Seconds;
        table.Add(timeLabel,
                  Printf("%.4f (station start to end: %.2f s for %d units, %.2f s for 1)", ratio,
                         pair.Crowd.Seconds, StationPaced, pair.Alone.Seconds),
                  timeGoal, Verdict(ratio <= StationTimeGoal));
    }

    const std::string cpuLabel =
        Printf("6 station: CPU per block, %d unpaced Image4166 (41S6) at once over 1 alone", StationCrowd);
    std::vector<double> ratios;
    std::vector<double> one;
    std::vector<double> many;
    Progress(Printf("station, part 41S6 unpaced, 1 unit and then %d at once, %d pairs", StationCrowd,
                    settings.Repeats));
    for (int k = 0; k < settings.Repeats; ++k) {
        const StationPair pair =
            RunAloneThenCrowd(settings, part, false, StationCrowd, seconds(60), seconds(120));
        if (!pair.Failure().empty())
            return table.Fail(cpuLabel, pair.Failure());
        one.push_back(pair.Alone.CpuPerBlock());
        many.push_back(pair.Crowd.CpuPerBlock());
        ratios.push_back(pair.Crowd.CpuPerBlock() / pair.Alone.CpuPerBlock());
    }
    const double ratio = Median(ratios);
    table.Add(cpuLabel,
              Printf("%.2fx (station CPU over blocks: %.1f us/block for %d units, %.1f for 1; medians of %d "
                     "pairs, from %.2fx to %.2fx)",
                     ratio, Median(many) * 1e6, StationCrowd, Median(one) * 1e6, settings.Repeats,
                     *std::min_element(ratios.begin(), ratios.end()),
                     *std::max_element(ratios.begin(), ratios.end())),
              Printf("<= %.1fx", StationCpuGoal), Verdict(ratio <= StationCpuGoal));

    // The clock-tick account is too coarse for this goal; the scheduler's counts nanoseconds.
    auto addIdle = [&table](const std::string& label, const CpuRun& idle, const std::string& more) {
        if (!idle.Failure.empty())
            return table.Fail(label, idle.Failure);
        const double percent = idle.Scheduled / idle.Wall * 100;
        table.Add(label,
                  Printf("%.3f %% of a core: %.2f ms scheduled in %.1f s (utime+stime: %.0f ms)%s", percent,
                         idle.Scheduled * 1e3, idle.Wall, idle.Cpu * 1e3, more.c_str()),
                  Printf("< %.1f %%", IdleStationGoal), Verdict(percent < IdleStationGoal));
    };
    Progress("CPU of an idle station, " + std::to_string(CpuWindow.count()) + " s");
    addIdle("6 idle CPU: kvuploader-cli station --watch, empty folder", IdleStation(settings), "");
    Progress("CPU of an idle station with metrics and a watchdog, " + std::to_string(ServiceWindow.count()) +
             " s");
    const CpuRun service = IdleServiceStation(settings);
    if (service.Failure.empty() && service.Handshakes == 0)
        return table.Fail("6 idle CPU: station with metrics and a watchdog", "no watchdog ping arrived");
    addIdle("6 idle CPU: station --watch --metrics, watchdog ping every second, empty folder", service,
            Printf("; %zu pings", service.Handshakes));
}

} // namespace kv::bench
