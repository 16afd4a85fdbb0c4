// What kind of device an open descriptor is. The built-in test images may only go to a pseudo-terminal
// (the simulated receiver, tests), never to a real serial line.
#pragma once

#include <sys/types.h>

namespace kv {

// Unix 98 pseudo-terminal slaves are the character devices of majors 136 to 143.
inline constexpr unsigned FirstPtySlaveMajor = 136;
inline constexpr unsigned LastPtySlaveMajor = 143;

// True for the number of a pseudo-terminal slave device.
[[nodiscard]] bool IsPtySlave(dev_t device);

// True for the slave side of a pseudo-terminal.
[[nodiscard]] bool IsPseudoTerminal(int descriptor);

} // namespace kv
