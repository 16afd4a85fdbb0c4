// One station name per host: records, metrics and the service's status of two stations of one name would
// mix. A station holds the lock file of its name for its whole life (flock, released by the kernel however
// it ends), with its pid and program in it, so that a second one is refused naming the first.
//
// Where: $RUNTIME_DIRECTORY (the service's RuntimeDirectory=, /run/kvuploader), else
// $XDG_RUNTIME_DIR/kvuploader when absolute (a desktop session), else /run/lock, else /tmp; the file is
// kvuploader-station-<name>.lock, the name's bytes other than letters, digits, '.', '_' and '-' written
// as %XX. Stations of one user (or of the service) on one host meet in one folder.
#pragma once

#include "platform/UniqueFd.h"

#include <filesystem>
#include <string>

namespace kv {

class StationNameLock {
public:
    // Takes the lock of `station` for `program` ("kvuploader-station"); a problem line when another
    // station holds it (naming its pid and program) or the lock file cannot be made.
    [[nodiscard]] std::string Take(const std::string& station, const std::string& program);

    // The lock file of `station`, in the folder the environment gives.
    static std::filesystem::path PathOf(const std::string& station);

private:
    UniqueFd Held;
};

} // namespace kv
