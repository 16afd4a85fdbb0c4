// One station name per host: records, metrics and the service's status of two stations of one name would
// mix. A station holds the lock file of its name for its whole life (flock, released by the kernel however
// it ends), with its pid and program in it, so that a second one is refused naming the first.
//
// Where: /run/lock/kvuploader, one folder for every station of the host, whoever runs it (the service, its
// user by hand, root, a person's window); the package makes it at boot (tmpfiles.d) with the mode of
// /run/lock itself, 1777, and a station makes it so when it is missing. $KVUPLOADER_LOCK_DIR names another
// folder, for tests and special setups: stations meet only when they use the same folder. The file is
// kvuploader-station-<name>.lock, the name's bytes other than letters, digits, '.', '_' and '-' written as
// %XX, readable and writable by all (0666), so that whoever comes next can take it.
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
