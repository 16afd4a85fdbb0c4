// A released checksum list bound to the keys release engineering signs with: the list is taken only when
// <list>.sig beside it is a valid Ed25519 signature of its exact bytes by one of the keys.
#pragma once

#include "update/FirmwareSums.h"

#include <filesystem>
#include <string_view>

namespace kv {

// The list at `list`, read once and parsed only when its signature holds under one of the PEM public keys
// at `keys` (a key file, or a folder of *.pem keys). Otherwise Problem() names the check that failed: the
// key cannot be read, a key is not Ed25519, the signature is missing, or it does not match.
FirmwareSums LoadSignedSums(const std::filesystem::path& list, const std::filesystem::path& keys);

// The released list as a run takes it: signed by `keys` when they are given (LoadSignedSums), else as it is.
FirmwareSums LoadReleasedSums(const std::filesystem::path& list, const std::filesystem::path& keys);

// What the failed check of a signed list that `problem` names means for the operator, in English as
// LocalText takes it (context "kv::CoreTexts"); null when `problem` names no such check.
const char* SignatureCheckMeaning(std::string_view problem);

} // namespace kv
