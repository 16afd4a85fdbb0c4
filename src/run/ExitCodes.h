// The exit statuses of the command line and of the station window, each with its one name, and what each
// means: the command line's help prints this table, and a test holds the table in
// docs/desk-tool.md and the man page's to it.
#pragma once

namespace kv {

// Unscoped, so that a code is an int wherever a program's status is.
enum ExitCode : int {
    ExitOk = 0,
    ExitUsage = 1,
    ExitNoFirmware = 2,
    ExitPortUnavailable = 3,
    ExitTimeout = 4,
    ExitPortLost = 5,
    ExitStalled = 6,
    ExitFirmwareUnusable = 7,
    ExitUnitFailed = 8,
    ExitNotDelivered = 9,
};
// A stop by signal exits with ExitForSignal (platform/SignalWatcher.h): 129, 130, 143.

struct ExitCodeMeaning {
    const char* Codes; // "0", or "129/130/143"
    const char* Meaning;
};

inline constexpr ExitCodeMeaning ExitCodeMeanings[] = {
    {"0", "the run completed (\"Completed!\"); station: every unit completed"},
    {"1", "bad command line (nothing opened or written); or the results could not be written to standard "
          "output (ports, firmware, frame, monitor)"},
    {"2", "no firmware fits the receiver's part number"},
    {"3", "the port cannot be opened or is busy (the reason and the holder are printed)"},
    {"4", "--timeout ran out"},
    {"5", "the port went away during the run (the block address reached is printed)"},
    {"6", "stalled: a sent block was not acknowledged within --stall seconds"},
    {"7", "the firmware cannot be used: test images on a real device, a missing or damaged firmware file, "
          "an image that the checksum list does not release"},
    {"8", "station: at least one unit did not complete (its record says why); station and update: a record "
          "could not be written (it is printed on standard error)"},
    {"9", "station, records push, update --post: records are left in the spool or the server refused some "
          "(kept in the spool's rejected/)"},
    {"129/130/143", "stopped by SIGHUP/SIGINT/SIGTERM (the block address reached is printed)"},
};

inline constexpr const char* ExitCodePrecedence =
    "When several apply, a record that could not be written (8) wins, then a stop by a signal, then 8, then "
    "the run's own code (1 to 7), then 9.";

} // namespace kv
