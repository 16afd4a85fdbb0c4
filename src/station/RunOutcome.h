// How a run ended, and what the programs say of each ending, in one table: the records file's word, the exit
// status of `update`, and the label a station tile shows large. A new outcome is one enumerator and one row.
#pragma once

namespace kv {

enum class RunOutcome {
    Completed,
    NoFirmware,
    CannotOpen,
    Busy,
    Timeout,
    PortLost,
    Stalled,
    Refused, // the firmware cannot be used
    Interrupted,
};

struct OutcomeFacts {
    RunOutcome Outcome;
    const char* Name; // the records file's word: "completed", "no-firmware", "port-lost", ...
    int ExitCode;     // of `update`; an interrupted run exits with its signal's code instead
    // A word or two, large on a tile; English, marked for the window's text pack (context kv::Outcomes).
    const char* Label;
};

const OutcomeFacts& FactsOf(RunOutcome outcome);

// The records file's word for an outcome.
inline const char* OutcomeName(RunOutcome outcome) {
    return FactsOf(outcome).Name;
}

} // namespace kv
