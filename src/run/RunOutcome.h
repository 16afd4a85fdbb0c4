// How a run ended, and what the programs say of each ending, in one table: the records file's word, the exit
// status of `update`, and the label a station tile shows large. A new outcome is one enumerator and one row.
#pragma once

#include "platform/ComOpenError.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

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
// How many outcomes there are: tables by outcome have this many rows.
inline constexpr std::size_t OutcomeCount = static_cast<std::size_t>(RunOutcome::Interrupted) + 1;

struct OutcomeFacts {
    RunOutcome Outcome;
    const char* Name; // the records file's word: "completed", "no-firmware", "port-lost", ...
    int ExitCode;     // of `update`; an interrupted run exits with its signal's code instead
    // A word or two, large on a tile; English, marked for the window's text pack (context kv::Outcomes).
    const char* Label;
};

const OutcomeFacts& FactsOf(RunOutcome outcome);

// Why the firmware was refused: test images on a real receiver, a firmware file that cannot be used, or
// an image that is not the released one; or why the line's route check refused the unit: the line said no
// (LineRefused), or did not answer (LineSilent).
enum class Refusal { None, TestImages, Unusable, NotReleased, LineRefused, LineSilent };

// What a reason names beside its outcome, so that a front end words it in its own language (the record's
// detail stays English).
struct OutcomeValues {
    std::optional<std::uint32_t> Address;        // the block address reached, when a transfer was under way
    ComOpenError OpenError = ComOpenError::None; // why the port could not be opened
    std::string Holder;                          // the program holding a busy port, empty when unknown
    int HolderPid = 0;
    Refusal Refused = Refusal::None;
    std::string File; // refused: the firmware file
    // Unusable: what its check found ("length 1024 bytes, expected 2048"). LineRefused: the line's reason
    // as it gave it (outside text). LineSilent: what happened ("HTTP 503", "no answer within 5 s").
    std::string Problem;
    std::string ExpectedSha256; // not released: the hash the list gives (empty when it has no line)
    std::string ActualSha256;   // and the file's own
    int StallSeconds = 0;       // the run's bounds, as a stall or a time-out names them
    std::optional<int> TimeoutSeconds;
};

// The records file's word for an outcome.
inline const char* OutcomeName(RunOutcome outcome) {
    return FactsOf(outcome).Name;
}

} // namespace kv
