// What a tile says of an ended unit, in the window's language: the outcome's label and its reason in a
// sentence or two, made from the outcome and its values (the record's detail is English data). The texts
// share the text pack's context kv::Outcomes with the labels.
#pragma once

#include "station/Station.h"

#include <QCoreApplication>
#include <QString>

namespace kv {

class OutcomeText {
    Q_DECLARE_TR_FUNCTIONS(kv::Outcomes)

public:
    // A word or two, large on the tile; a unit the line refused says so in place of the firmware.
    static QString Label(RunOutcome outcome, Refusal refused = Refusal::None);
    // Why the unit did not complete, with the stall and the time-out it ran with; empty when it did.
    static QString Reason(const UnitStatus& unit);

private:
    // Why the port could not be opened, or who holds it.
    static QString OpenReason(RunOutcome outcome, const OutcomeValues& values);
    static QString RefusalReason(const OutcomeValues& values);
};

} // namespace kv
