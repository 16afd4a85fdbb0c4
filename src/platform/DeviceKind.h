// What kind of device an open descriptor is. The built-in test images may only go to a pseudo-terminal
// (the simulated receiver, tests), never to a real serial line.
#pragma once

namespace kv {

// True for the slave side of a pseudo-terminal (Unix 98 ptys: character devices of majors 136 to 143).
bool IsPseudoTerminal(int descriptor);

} // namespace kv
