/*
 * Holds the one table of facts for each run outcome and finds an outcome's facts by its
 * enumerator's value. Busy and CannotOpen share one exit status, and Interrupted carries
 * ExitUsage.
 */
#include "run/RunOutcome.h"

#include "platform/EnumTable.h"
#include "platform/Text.h"
#include "run/ExitCodes.h"

namespace kv {

namespace {

// The labels' context is written out at each, for the text pack's tools.
constexpr OutcomeFacts Table[] = {
    {RunOutcome::Completed, "completed", ExitOk, MarkText("kv::Outcomes", "Completed")},
    {RunOutcome::NoFirmware, "no-firmware", ExitNoFirmware, MarkText("kv::Outcomes", "No firmware")},
    {RunOutcome::CannotOpen, "cannot-open", ExitPortUnavailable, MarkText("kv::Outcomes", "Cannot open")},
    {RunOutcome::Busy, "busy", ExitPortUnavailable, MarkText("kv::Outcomes", "Port busy")},
    {RunOutcome::Timeout, "timeout", ExitTimeout, MarkText("kv::Outcomes", "Timed out")},
    {RunOutcome::PortLost, "port-lost", ExitPortLost, MarkText("kv::Outcomes", "Port lost")},
    {RunOutcome::Stalled, "stalled", ExitStalled, MarkText("kv::Outcomes", "Stalled")},
    {RunOutcome::Refused, "refused", ExitFirmwareUnusable, MarkText("kv::Outcomes", "Firmware refused")},
    {RunOutcome::Interrupted, "interrupted", ExitUsage, MarkText("kv::Outcomes", "Interrupted")},
};

// FactsOf indexes the table directly, so row i must hold the outcome whose value is i; this check
// fails the build otherwise.
static_assert(RowsInEnumOrder(Table, &OutcomeFacts::Outcome, OutcomeCount),
              "one row per outcome, in the order of RunOutcome");

} // namespace

// No search: PortLost, with value 5, reads the sixth row, "port-lost" with ExitPortLost.
const OutcomeFacts& FactsOf(RunOutcome outcome) {
    return Table[static_cast<std::size_t>(outcome)];
}

} // namespace kv
