// The released firmware a run or a station takes: the images of a folder (built in for none), bound to the
// release's checksum list, signed when a key is given. The whole release is checked before it is taken
// (the list, then every image the list names against it), by one function for every front end, at start
// and on a reload.
#pragma once

#include "update/FirmwareStore.h"

#include <string>

namespace kv {

// --sums-key given, but no checksum list for it to sign: neither `sums` nor the folder's SHA256SUMS.
[[nodiscard]] std::string SumsKeyProblem(const std::string& folder, const std::string& sums,
                                         const std::string& sumsKey);

// What keeps a release from being taken.
enum class ReleaseFault {
    None,
    List,  // the checksum list cannot be used: unreadable, malformed, or its signature does not hold
    Image, // an image the list names is missing, damaged, or not the bytes the list gives
};

// The firmware of a folder (built in for none), bound to the released firmware's checksum list: `sums`,
// else the folder's SHA256SUMS when it has one. With `sumsKey` the list is taken only when signed by it.
// An image the list does not name is no fault of the release: a run refuses it alone.
struct ReleasedFirmware {
    FirmwareStore Store = FirmwareStore::BuiltIn();
    ReleaseFault Fault = ReleaseFault::None;
    std::string Problem; // why the release is not taken, naming the list or the image; empty when it is
};
[[nodiscard]] ReleasedFirmware LoadReleasedFirmware(const std::string& folder, const std::string& sums,
                                                    const std::string& sumsKey);

} // namespace kv
