// What a power cut can leave of a traced run's files, as ALICE and CrashMonkey build it: the operations the
// run made on the files under a folder (from `strace -f -yy -s 65536 -x`: creates, folders made, writes,
// truncates, renames, removals and the syncs among them), and, for each point of the run, the states a
// crash there can leave under a persistence model:
//  - POSIX, the least it promises: a file's data survives only an fsync of the file, a create, mkdir,
//    rename or removal only an fsync of the folder holding it. At each point, the operations made durable
//    by a sync before it, alone and with each single other operation before it (a write also cut short).
//  - ext4 with data=ordered, as a model: the operations survive in the order they were made, so a crash
//    leaves a prefix of them.
#pragma once

#include "SyscallTrace.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kv::test {

// One operation on the files under the folder.
struct FileOperation {
    enum class Kind {
        Create,
        MakeFolder,
        Rename,
        Remove,
        Write,
        Truncate,
        SyncFile,
        SyncFolder,
        UnitStarted
    };
    Kind What = Kind::Write;
    std::string Path; // the entry made, renamed (from) or removed; the file written, truncated or synced
    std::string To;   // Rename: the new name
    int Node = 0;     // the file or folder concerned (made, for Create and MakeFolder)
    int Within = 0;   // the folder holding Path, for a change of an entry (Create to Rename)
    int WithinTo = 0; // Rename: the folder holding To
    std::uint64_t Offset = 0; // Write
    std::string Data;         // Write
    std::uint64_t Length = 0; // Truncate
    int Run = 0;              // the traced run it came from; UnitStarted: the run whose unit started
    std::string Call;         // the traced call, for the reader
};

// The operations of traced runs, one after the other, on the files under a folder that exists (empty)
// before the first: a run's unit starts (UnitStarted) at its first write to a terminal.
class OperationLog {
public:
    explicit OperationLog(std::filesystem::path folder);

    const std::filesystem::path& Root() const { return Folder; }
    // Adds a run's calls (ReadTrace); what could not be followed goes to Problems.
    void Add(const std::vector<TracedCall>& trace);

    const std::vector<FileOperation>& Operations() const { return Done; }
    // The record id of each run's unit (the name of its intent), by run.
    const std::map<int, std::string>& Units() const { return UnitIds; }
    // Where each run ended: how many operations were made by then.
    const std::vector<std::size_t>& RunEnds() const { return Ends; }
    const std::vector<std::string>& Problems() const { return Faults; }

private:
    struct Descriptor {
        int Node = 0;
        std::uint64_t Offset = 0;
        bool Append = false;
    };

    void Opened(const TracedCall& call);
    void Written(const TracedCall& call);
    void Changed(const TracedCall& call);
    bool Under(const std::string& path) const;
    // Adds an operation on an entry, with the folders holding it as they are now.
    void Entry(FileOperation operation);
    const Descriptor* DescriptorOf(const TracedCall& call);

    std::filesystem::path Folder;
    std::map<std::string, int> Names; // the paths under the folder (the folder included) and their files
    std::set<int> Folders;
    std::map<int, std::uint64_t> Sizes;
    std::map<int, Descriptor> Descriptors; // of the run being added
    int NextNode = 2;
    int Run = 0;
    bool UnitSeen = false;
    std::vector<FileOperation> Done;
    std::map<int, std::string> UnitIds;
    std::vector<std::size_t> Ends;
    std::vector<std::string> Faults;
};

// What a crash left under the folder: each entry's path (relative) and contents (none for a folder).
struct CrashState {
    std::map<std::string, std::optional<std::string>> Entries;
    std::set<int> Started; // the runs whose units had started when it crashed
    std::string How;       // one way it comes about, for the reader
    bool Sampled = false;  // among those `make test` runs
};

enum class Persistence { Posix, Ext4Ordered };

// The distinct states a crash can leave under the model. Sampled: the states at the points where a unit
// has just started and where a run has ended (with nothing unsynced), and, under POSIX, each write to the
// records file cut short just after it was made.
std::vector<CrashState> CrashStates(const OperationLog& log, Persistence model);

// Makes the folder hold the state: emptied first.
void Materialise(const CrashState& state, const std::filesystem::path& folder);

} // namespace kv::test
