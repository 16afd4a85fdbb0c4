/*
 * Runs whole updates against a receiver that StartReceiver launches on a terminal, and turns each
 * into figures. RunUpdate drives kvuploader-cli and, when traced, reads its trace file. RunFloor
 * drives kv_floor and reads one line of figures from its output. PairWithFloor alternates the two
 * on the same receiver and keeps per-pair ratios, stopping at the first failure.
 */
#include "UpdateRuns.h"

#include "FigureTable.h"

#include <cstdio>
#include <filesystem>

namespace kv::bench {

UpdateRun RunUpdate(const Settings& settings, const Receiver& receiver, bool traced, seconds limit) {
    // Numbers each run so that every trace file made in this process gets a name of its own.
    static int runs = 0;
    UpdateRun run;
    ChildProcess sim;
    std::string terminal;
    if (run.Failure = StartReceiver(settings, sim, receiver, terminal); !run.Failure.empty())
        return run;
    const std::string trace = settings.Temp + "/trace-" + std::to_string(++runs) + ".txt";
    std::vector<std::string> cli = {settings.Cli, "update", "--port",    std::to_string(CliPort),
                                    "--device",   terminal, "--timeout", std::to_string(limit.count())};
    if (traced)
        cli.insert(cli.end(), {"--trace", trace});
    ChildProcess uploader;
    if (!uploader.Start(cli, {.Environment = settings.Environment})) {
        run.Failure = uploader.Failure();
        return run;
    }
    // The uploader's own --timeout is limit, and the deadline adds EndLimit so the uploader has
    // time to end by itself first.
    if (!uploader.WaitUntil(Clock::now() + limit + EndLimit)) {
        run.Failure =
            "kvuploader-cli did not end within " + std::to_string((limit + EndLimit).count()) + " s";
        return run;
    }
    if (uploader.ExitCode() != 0) {
        run.Failure = Describe(uploader);
        return run;
    }
    // The receiver's verdict is asked only once the uploader has exited with 0.
    if (run.Failure = ReceiverVerdict(sim); !run.Failure.empty())
        return run;
    run.PeakRssKb = uploader.Usage().ru_maxrss;
    run.Cpu = CpuSecondsOf(uploader.Usage());
    run.ContextSwitches = ContextSwitchesOf(uploader.Usage());
    if (traced) {
        run.Trace = ReadTraceFigures(trace);
        // A readable, whole trace leaves Failure empty. The error_code overload of remove keeps a
        // missing file from throwing.
        run.Failure = run.Trace.Failure;
        std::error_code error;
        std::filesystem::remove(trace, error);
    }
    return run;
}

FloorRun RunFloor(const Settings& settings, const Receiver& receiver, seconds limit) {
    FloorRun run;
    ChildProcess sim;
    std::string terminal;
    if (run.Failure = StartReceiver(settings, sim, receiver, terminal); !run.Failure.empty())
        return run;
    ChildProcess floor;
    if (!floor.Start({settings.Floor, terminal, receiver.Part}, {.Environment = settings.Environment})) {
        run.Failure = floor.Failure();
        return run;
    }
    if (!floor.WaitUntil(Clock::now() + limit)) {
        run.Failure = "kv_floor did not end within " + std::to_string(limit.count()) + " s";
        return run;
    }
    // The floor must print "blocks N seconds S bytes B baud R" with all four fields read. Zero
    // blocks or zero baud count as failure, which also keeps Efficiency and the per-block figures
    // from dividing by zero.
    if (floor.ExitCode() != 0 ||
        std::sscanf(floor.Out().c_str(), "blocks %zu seconds %lf bytes %zu baud %u", &run.Blocks,
                    &run.Seconds, &run.WireBytes, &run.Baud) != 4 ||
        run.Blocks == 0 || run.Baud == 0) {
        run.Failure = Describe(floor);
        return run;
    }
    run.Cpu = CpuSecondsOf(floor.Usage());
    run.ContextSwitches = ContextSwitchesOf(floor.Usage());
    // The floor's figures stay filled when the receiver's verdict fails.
    run.Failure = ReceiverVerdict(sim);
    return run;
}

FloorPairs PairWithFloor(const Settings& settings, const Receiver& receiver, int pairs, seconds limit,
                         std::optional<UpdateRun> first) {
    FloorPairs result;
    const std::string line = receiver.LatencyMs > 0
                                 ? Printf(" paced, adapter latency %d ms", receiver.LatencyMs)
                             : receiver.Paced ? " paced"
                                              : "";
    for (int k = 0; k < pairs; ++k) {
        Progress(Printf("part %s%s, kvuploader-cli and the floor, pair %d of %d", receiver.Part.c_str(),
                        line.c_str(), k + 1, pairs));
        // A given first run is moved in and used instead of making a new one; it must have been
        // traced, since only traced runs carry block counts and times.
        UpdateRun run = k == 0 && first ? std::move(*first) : RunUpdate(settings, receiver, true, limit);
        if (!run.Failure.empty()) {
            result.Failure = run.Failure;
            return result;
        }
        const FloorRun floor = RunFloor(settings, receiver, limit);
        if (!floor.Failure.empty()) {
            result.Failure = "the floor: " + floor.Failure;
            return result;
        }
        const std::size_t blocks = floor.Blocks;
        // Equal block counts keep the per-block comparisons over the same blocks.
        if (run.Trace.Blocks != blocks) {
            result.Failure = Printf("the floor sent %zu blocks, the uploader %zu", blocks, run.Trace.Blocks);
            return result;
        }
        // With an uploader time of 12 s, a floor time of 10 s and 100 blocks, the figures are a
        // ratio of 1.2, 0.02 s above the floor per block, 0.12 s per block for the uploader and
        // 0.1 s for the floor.
        const double uploaderSeconds = run.Trace.Completed - run.Trace.FirstBlock;
        result.Ratios.push_back(uploaderSeconds / floor.Seconds);
        result.AboveSeconds.push_back((uploaderSeconds - floor.Seconds) / static_cast<double>(blocks));
        result.SecondsPerBlock.push_back(uploaderSeconds / static_cast<double>(blocks));
        result.FloorPerBlock.push_back(floor.Seconds / static_cast<double>(blocks));
        result.FloorEfficiency.push_back(floor.Efficiency());
        result.Switches.push_back(run.SwitchesPerBlock());
        result.FloorSwitches.push_back(floor.SwitchesPerBlock());
    }
    return result;
}

} // namespace kv::bench
