// The exit statuses of the command line and of the station window, each with its one name.
#pragma once

namespace kv {

inline constexpr int ExitOk = 0;
inline constexpr int ExitUsage = 1;
inline constexpr int ExitNoFirmware = 2;
inline constexpr int ExitPortUnavailable = 3;
inline constexpr int ExitTimeout = 4;
inline constexpr int ExitPortLost = 5;
inline constexpr int ExitStalled = 6;
inline constexpr int ExitFirmwareUnusable = 7;
inline constexpr int ExitUnitFailed = 8;
inline constexpr int ExitNotDelivered = 9;
// A stop by signal exits with ExitForSignal (platform/SignalWatcher.h): 129, 130, 143.

} // namespace kv
