// The system calls of a station as `strace -f -yy` logs them, and where among them strace's fault injection
// can stop it. strace counts a call for `-e inject=NAME:when=N` per thread (per tracee) and, under -P, only
// the calls on those paths; a kill point is therefore a call name, a set of -P paths and the count N at which
// the first thread to reach it is killed, before its call runs.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace kv::test {

// One call as its entry was logged.
struct TracedCall {
    int Thread = 0;
    std::string Name;               // "openat"
    std::string Text;               // from the name to the end of the arguments, without the result
    std::vector<std::string> Paths; // its path arguments and the files (or sockets) behind its descriptors

    bool Touches(const std::vector<std::string>& paths) const;
};

// The calls of a log in the order strace met their entries (the order in which it decides on injections).
std::vector<TracedCall> ReadTrace(const std::filesystem::path& log);

// The paths of one station run: its folder (records file, spool, unit files) and its records server's port.
struct RunPlace {
    std::filesystem::path Folder;
    int ServerPort = 0;

    // Whether a call touches the records file, the spool or anything else in the folder, or the server.
    bool OnRecordPath(const TracedCall& call) const;
    // The call with the folder, record ids and numbers made alike, so that the same call of two runs reads
    // the same.
    std::string Describe(const TracedCall& call) const;
};

// Where one injection kills: at `Name`'s count `When` among calls on `Only` (folder-relative; all calls of
// that name when empty). `Target` is the call of the planning trace it kills at; `Meant`, the record-path
// call it stands for: the same call, or, when strace's counting cannot single that one out, the nearest call
// before it in its thread after which nothing on the record path happened.
struct KillPoint {
    std::string Name;
    std::vector<std::string> Only;
    int When = 0;
    std::size_t Target = 0;
    std::size_t Meant = 0;
};

// A kill point for each call on the record path, in trace order; `unreachable` gets those for which none
// exists.
std::vector<KillPoint> PlanKillPoints(const std::vector<TracedCall>& trace, const RunPlace& place,
                                      std::vector<std::size_t>& unreachable);

// The call an injection killed at in a log of the injected run: the first whose count reaches `When`.
// Nothing when none did.
const TracedCall* KilledCall(const std::vector<TracedCall>& trace, const KillPoint& point,
                             const std::filesystem::path& folder);

} // namespace kv::test
