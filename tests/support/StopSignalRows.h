// The stop signals as the rows of a Qt Test data function, for the window programs' tests: the columns
// "signal" and "exitCode", one row per signal, named by it.
#pragma once

#include "StopSignals.h"

#include <QTest>

namespace kv::test {

inline void AddStopSignalRows() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("exitCode");
    for (const StopSignal& stop : StopSignals)
        QTest::newRow(stop.Name) << stop.Number << stop.ExitCode;
}

} // namespace kv::test
