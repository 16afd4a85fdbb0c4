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
    // The call with the folder, record ids and numbers made alike, for the reader.
    std::string Describe(const TracedCall& call) const;
    // The name of trace[index], its paths made alike, and its count among its thread's calls of that name on
    // those paths: the same call of two runs has the same signature.
    std::string Signature(const std::vector<TracedCall>& trace, std::size_t index) const;
};

// Where one injection kills: at `Name`'s count `When` among calls on `Only` (folder-relative, or files of the
// system; all calls of that name when empty); `Target` is the call of the planning trace it kills at.
struct KillPoint {
    std::string Name;
    std::vector<std::string> Only;
    int When = 0;
    std::size_t Target = 0;
};

// One call on the record path (`Meant`) and the ways to kill the station there, best first: at the call
// itself, singled out by -P, else by its count among all its thread's calls of its name (which may vary
// from run to run, with the number of processes the station looks through, say); else at a call before
// it in its thread after which nothing on the record path happened, which leaves the records as a kill at
// that one would. No ways when strace cannot single out any (another thread reaches each count first).
struct PlannedKill {
    std::size_t Meant = 0;
    std::vector<KillPoint> Ways;
};

std::vector<PlannedKill> PlanKills(const std::vector<TracedCall>& trace, const RunPlace& place);

// The index of the call an injection killed at in a log of the injected run: the first whose count reaches
// `When`; trace.size() when none did.
std::size_t KilledCall(const std::vector<TracedCall>& trace, const KillPoint& point,
                       const std::filesystem::path& folder);

} // namespace kv::test
