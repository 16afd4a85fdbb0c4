// The figures of the whole runs, each adding its rows to the table; WholeRuns.cpp runs them in order.
#pragma once

#include "FigureTable.h"
#include "RunSupport.h"

namespace kv::bench {

// 1: the software's own time per block, unpaced, against the floor.
void SoftwareCost(const Settings& settings, FigureTable& table);
// 2: paced runs against the wire's own time, and the uploader against the floor on the paced line.
void WireEfficiency(const Settings& settings, FigureTable& table);
// 3: the CPU used while connected and while handshaking.
void IdleCost(const Settings& settings, FigureTable& table);
// 4: the peak memory of a two-stage run.
void Memory(const Settings& settings, FigureTable& table);
// 5: the desktop window's figures, from its own benchmark.
void WindowFigures(const Settings& settings, FigureTable& table);
// 6: the production station: many units at once against one alone, and its CPU waiting for devices.
void StationFigures(const Settings& settings, FigureTable& table);
// 7: the paced run through a USB adapter's latency timer, against the floor behind the same adapter.
void AdapterLatency(const Settings& settings, FigureTable& table);
// 8: `report` on a line's records: its speed and peak memory.
void ReportFigure(const Settings& settings, FigureTable& table);
// 9: a station's start-up with a records file kept for long, and on a busy day's shared file.
void StartupFigure(const Settings& settings, FigureTable& table);

} // namespace kv::bench
