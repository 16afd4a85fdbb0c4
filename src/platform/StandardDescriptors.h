// Standard input, output and error as every program here expects them before it opens anything.
#pragma once

namespace kv {

// Opens /dev/null onto each of descriptors 0, 1 and 2 that is closed, so that a file the program opens
// later (a trace, a records file) never takes a standard descriptor and receives console output. It is
// opened for reading only: writes to a standard output that was closed still fail, as they would have.
void EnsureStandardDescriptors();

} // namespace kv
