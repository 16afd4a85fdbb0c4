// The released firmware a run or a station takes: the images of a folder (built in for none), bound to the
// release's checksum list, signed when a key is given. One function for every front end, at start and on a
// reload.
#pragma once

#include "update/FirmwareStore.h"

#include <string>

namespace kv {

// --sums-key given, but no checksum list for it to sign: neither `sums` nor the folder's SHA256SUMS.
[[nodiscard]] std::string SumsKeyProblem(const std::string& folder, const std::string& sums,
                                         const std::string& sumsKey);

// The firmware of a folder (built in for none), bound to the released firmware's checksum list: `sums`,
// else the folder's SHA256SUMS when it has one. With `sumsKey` the list is taken only when signed by it.
struct ReleasedFirmware {
    FirmwareStore Store = FirmwareStore::BuiltIn();
    std::string Problem; // the checksum list cannot be used
};
[[nodiscard]] ReleasedFirmware LoadReleasedFirmware(const std::string& folder, const std::string& sums,
                                                    const std::string& sumsKey);

} // namespace kv
