// The system calls of a station as `strace -f -yy` logs them, and where among them strace's fault injection
// can stop it. strace counts a call for `-e inject=NAME:when=N` per thread (per tracee) and, under -P, only
// the calls on those paths; a kill point is therefore a call name, a set of -P paths and the count N at which
// the first thread to reach it is killed, before its call runs.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kv::test {

// One call as its entry was logged.
struct TracedCall {
    int Thread = 0;
    std::string Name;               // "openat"
    std::string Text;               // from the name to the end of the arguments, without the result
    std::vector<std::string> Paths; // its path arguments and the files (or sockets) behind its descriptors
    std::string Result;             // what it returned ("5</folder/file>", "-1 ENOENT (...)"); empty: none

    bool Touches(const std::vector<std::string>& paths) const;
};

// Whether a call changes what a station, a push or the server finds after the caller was killed: a file
// created, truncated, written, renamed, removed or touched, or bytes sent. (A sync matters only to a power
// cut, a lock only to a live process.)
bool ChangesWhatLasts(const TracedCall& call);

// The calls of a log in the order strace met their entries (the order in which it decides on injections),
// each with its result, also when another thread's call was logged between its entry and its end.
std::vector<TracedCall> ReadTrace(const std::filesystem::path& log);

// The paths of one station run: its folder (records file, spool, unit files) and its records server's port.
struct RunPlace {
    std::filesystem::path Folder;
    int ServerPort = 0;

    // Whether a call touches the records file, the spool or anything else in the folder, or the server.
    bool OnRecordPath(const TracedCall& call) const;
    // The call with the folder, record ids and numbers made alike, for the reader.
    std::string Describe(const TracedCall& call) const;
    // For each call: its name, its paths made alike, and its count among its thread's calls of that name on
    // those paths; the same call of two runs has the same signature.
    std::vector<std::string> Signatures(const std::vector<TracedCall>& trace) const;
};

// Where one injection kills: at `Name`'s count `When` among calls on `Only` (folder-relative, or files of the
// system; all calls of that name when empty); `Target` is the call of the planning trace it kills at. An
// `Attach` point's paths name the unit's record (as <id>): its strace attaches to the running station once
// that id is on the disk, and counts from there.
struct KillPoint {
    std::string Name;
    std::vector<std::string> Only;
    int When = 0;
    std::size_t Target = 0;
    bool Attach = false;

    // The paths for -P in a run on `folder` whose unit's record is `recordId`.
    std::vector<std::string> Paths(const std::filesystem::path& folder, const std::string& recordId) const;
};

// One call on the record path (`Meant`) and the ways to kill the station there, best first: at the call
// itself, singled out by -P on paths that outlast the run, or by an strace attached once the unit's record
// id is on the disk with -P on a path that names the record, or by its count among all its thread's calls
// of its name (which may vary from run to run, with the number of processes the station looks through,
// say); else at another call between the last record-path call that changed a file or the server before
// it and the next one (killed before that one runs), which leaves the same behind. No ways when strace
// cannot single out any (another thread reaches each count first).
struct PlannedKill {
    std::size_t Meant = 0;
    std::vector<KillPoint> Ways;
};

std::vector<PlannedKill> PlanKills(const std::vector<TracedCall>& trace, const RunPlace& place);

// The index of the call an injection killed at in a log of the injected run: the first whose count reaches
// `When` (among calls on `Only`, its <id> made the run's record id); trace.size() when none did.
std::size_t KilledCall(const std::vector<TracedCall>& trace, const KillPoint& point,
                       const std::filesystem::path& folder, const std::string& recordId);

// After a kill landed at `landed` (a signature) instead: the count that lands on the planned call when the
// calls before it are as many more (or fewer) as before the one it landed on, a call of the same thread in
// the planning trace, whose count in this thread varies from run to run (the processes the station looks
// through at its start, say). Nothing when the planning trace has no such call.
std::optional<int> ShiftedWhen(const std::vector<TracedCall>& plan, const KillPoint& point,
                               const RunPlace& place, const std::string& landed);

} // namespace kv::test
