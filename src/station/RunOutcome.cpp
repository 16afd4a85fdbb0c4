/*
 * Keeps one table of facts per run outcome and finds an outcome's row by its enumerator's value.
 * Row i must describe enumerator i; a compile-time check stops a build whose table has a row
 * missing, extra or out of place, so FactsOf indexes directly instead of searching.
 */
#include "station/RunOutcome.h"

#include "platform/Text.h"
#include "station/ExitCodes.h"

#include <iterator>

namespace kv {

namespace {

constexpr const char* Context = "kv::Outcomes";

constexpr OutcomeFacts Table[] = {
    {RunOutcome::Completed, "completed", ExitOk, MarkText(Context, "Completed")},
    {RunOutcome::NoFirmware, "no-firmware", ExitNoFirmware, MarkText(Context, "No firmware")},
    {RunOutcome::CannotOpen, "cannot-open", ExitPortUnavailable, MarkText(Context, "Cannot open")},
    {RunOutcome::Busy, "busy", ExitPortUnavailable, MarkText(Context, "Port busy")},
    {RunOutcome::Timeout, "timeout", ExitTimeout, MarkText(Context, "Timed out")},
    {RunOutcome::PortLost, "port-lost", ExitPortLost, MarkText(Context, "Port lost")},
    {RunOutcome::Stalled, "stalled", ExitStalled, MarkText(Context, "Stalled")},
    {RunOutcome::Refused, "refused", ExitFirmwareUnusable, MarkText(Context, "Firmware refused")},
    {RunOutcome::Interrupted, "interrupted", ExitUsage, MarkText(Context, "Interrupted")},
};

// Each row in the enumerator's place, checked where the table is made.
constexpr bool InEnumOrder() {
    for (std::size_t i = 0; i < std::size(Table); ++i)
        if (static_cast<std::size_t>(Table[i].Outcome) != i)
            return false;
    // The loop alone would pass a table that stops early; this count catches a missing last row,
    // which holds only while Interrupted stays the last enumerator.
    return std::size(Table) == static_cast<std::size_t>(RunOutcome::Interrupted) + 1;
}
static_assert(InEnumOrder(), "one row per outcome, in the order of RunOutcome");

} // namespace

const OutcomeFacts& FactsOf(RunOutcome outcome) {
    // An outcome cast from an integer outside the enumerators has no row here.
    return Table[static_cast<std::size_t>(outcome)];
}

} // namespace kv
