/*
 * Rebuilds, from strace output, the file operations programs made under one folder, and lists the
 * contents that folder could hold after a crash at each point. OperationLog::Add walks one traced
 * run, tracks descriptors, offsets, sizes and a map from names to nodes, and appends create,
 * write, truncate, rename, remove, mkdir, sync and unit-start entries; calls it cannot follow go
 * to Faults. CrashStates replays prefixes of those entries into an in-memory Image. It keeps
 * either every operation (Ext4Ordered) or only those a later sync made durable, plus any single
 * unsynced change, whole or half-written, and merges states with equal contents. Materialise
 * writes one state out as real files.
 */
#include "CrashStates.h"

#include <algorithm>
#include <fstream>

namespace kv::test {

namespace fs = std::filesystem;
using Kind = FileOperation::Kind;

namespace {

// The bytes of the quoted string that starts at or after `at` in strace's text (C escapes, \xHH with -x),
// `at` moved past it; nothing when there is none, or strace cut it short ("..." after it).
std::optional<std::string> Unquoted(const std::string& text, std::size_t& at) {
    at = text.find('"', at);
    if (at == std::string::npos)
        return std::nullopt;
    std::string bytes;
    for (++at; at < text.size() && text[at] != '"'; ++at) {
        // A backslash that is the last character is kept as it is.
        if (text[at] != '\\' || at + 1 == text.size()) {
            bytes += text[at];
            continue;
        }
        const char escaped = text[++at];
        // Pairs of escape letter and resulting byte. Only even positions are letters, so a match
        // at an odd index is not taken as an escape.
        const std::string simple = "n\nt\tr\rv\vf\f\"\"\\\\";
        if (const std::size_t found = simple.find(escaped); found != std::string::npos && found % 2 == 0) {
            bytes += simple[found + 1];
        } else if (escaped == 'x') {
            // Two hex digits follow \x, as strace's -x prints them.
            bytes += static_cast<char>(std::stoi(text.substr(at + 1, 2), nullptr, 16));
            at += 2;
        } else {
            // Otherwise it is an octal escape of up to three digits, such as \0 or \177. at is
            // left on the last digit for the loop's ++at.
            std::size_t digits = 0;
            while (digits < 3 && at + digits < text.size() && text[at + digits] >= '0' &&
                   text[at + digits] <= '7')
                ++digits;
            bytes += static_cast<char>(std::stoi(text.substr(at, digits), nullptr, 8));
            at += digits - 1;
        }
    }
    // The closing quote must have been found. A following "..." is strace's mark of truncation, so
    // the bytes are incomplete.
    if (at >= text.size() || text.compare(at + 1, 3, "...") == 0)
        return std::nullopt;
    // Moves past the closing quote, so a second call finds the next string, such as a rename's
    // target.
    ++at;
    return bytes;
}

// The number a call returned; -1 when it failed or none came.
long long Returned(const TracedCall& call) {
    try {
        // strace prints '?' when no result came. "-1 ENOENT ..." parses as -1, and "5</dir/f>" as
        // 5, since stoll stops at '<'.
        return call.Result.empty() || call.Result[0] == '?' ? -1 : std::stoll(call.Result);
    } catch (const std::exception&) {
        return -1;
    }
}

// The descriptor of a call's first argument.
int FirstDescriptor(const TracedCall& call) {
    const std::size_t open = call.Text.find('(');
    // Works on -yy text such as "write(3</dir/f>, ..." because stoi stops at '<'; a non-digit
    // after the parenthesis gives -1.
    return std::isdigit(static_cast<unsigned char>(call.Text[open + 1]))
               ? std::stoi(call.Text.substr(open + 1))
               : -1;
}

// The number after the n-th comma of a call's arguments.
std::uint64_t Argument(const TracedCall& call, int n) {
    // Each step skips one ", ". For example, ftruncate(3</f>, 100) with n of 1 gives 100, and
    // pwrite64's offset comes after its third comma.
    std::size_t at = call.Text.find('(');
    for (int i = 0; i < n; ++i)
        at = call.Text.find(", ", at + 1);
    return at == std::string::npos ? 0 : std::stoull(call.Text.substr(at + 2));
}

bool Has(const TracedCall& call, const char* flag) {
    return call.Text.find(flag) != std::string::npos;
}

std::string ParentOf(const std::string& path) {
    return fs::path(path).parent_path().string();
}

// A file system as a subset of the operations left it.
struct Image {
    // Maps each path to its node; node 1 is the root folder.
    std::map<std::string, int> Names;
    // File contents by node. They are kept even when no name points to the node any more.
    std::map<int, std::string> Data;
    std::set<int> Folders;

    // `cut`: a write applied in part, its first half.
    void Apply(const FileOperation& operation, bool cut) {
        switch (operation.What) {
        case Kind::Create:
            // try_emplace leaves existing bytes alone when a node gets a name again.
            Names[operation.Path] = operation.Node;
            Data.try_emplace(operation.Node);
            break;
        case Kind::MakeFolder:
            Names[operation.Path] = operation.Node;
            Folders.insert(operation.Node);
            break;
        case Kind::Rename:
            // The old name is dropped only while it still names the moved node, since the replayed
            // subset may have bound it to another.
            if (const auto from = Names.find(operation.Path);
                from != Names.end() && from->second == operation.Node)
                Names.erase(from);
            Names[operation.To] = operation.Node;
            break;
        case Kind::Remove:
            if (const auto entry = Names.find(operation.Path);
                entry != Names.end() && entry->second == operation.Node)
                Names.erase(entry);
            break;
        case Kind::Write: {
            std::string& data = Data[operation.Node];
            const std::string bytes =
                cut ? operation.Data.substr(0, operation.Data.size() / 2) : operation.Data;
            // A write past the end first pads with zero bytes. For example, 4 bytes at offset 10
            // on an empty file leave 10 zeros and then the data.
            if (data.size() < operation.Offset + bytes.size())
                data.resize(operation.Offset + bytes.size(), '\0');
            data.replace(operation.Offset, bytes.size(), bytes);
            break;
        }
        case Kind::Truncate:
            Data[operation.Node].resize(operation.Length, '\0');
            break;
        default:
            break;
        }
    }

    // The entries that can be reached from the folder, with their contents.
    std::map<std::string, std::optional<std::string>> Reachable(const std::string& folder) const {
        std::map<std::string, std::optional<std::string>> entries;
        for (const auto& [path, node] : Names) {
            if (path == folder)
                continue;
            bool reached = true;
            // Walks up from the entry's parent to the folder, and each step must be a name bound
            // to a folder node. Entries under a removed or never-made folder are therefore
            // dropped.
            for (std::string above = ParentOf(path); reached && above != folder; above = ParentOf(above)) {
                const auto entry = Names.find(above);
                reached = entry != Names.end() && Folders.contains(entry->second);
            }
            if (!reached)
                continue;
            // The path relative to the folder, without the leading slash.
            const std::string relative = path.substr(folder.size() + 1);
            if (Folders.contains(node))
                entries[relative] = std::nullopt;
            else
                entries[relative] = Data.contains(node) ? Data.at(node) : std::string();
        }
        return entries;
    }
};

// For each operation, the first operation after it that makes it durable under POSIX (its file's fsync,
// or its folder's; both folders' for a rename); the operations' count when none does. Syncs and the
// starts of units are durable at once.
std::vector<std::size_t> DurableFrom(const std::vector<FileOperation>& operations) {
    // The operations' count means that nothing in the log makes the operation durable.
    std::vector<std::size_t> from(operations.size(), operations.size());
    for (std::size_t i = 0; i < operations.size(); ++i) {
        const FileOperation& operation = operations[i];
        // The first later sync of the given kind on that node.
        const auto syncAfter = [&](Kind kind, int node) {
            for (std::size_t j = i + 1; j < operations.size(); ++j)
                if (operations[j].What == kind && operations[j].Node == node)
                    return j;
            return operations.size();
        };
        switch (operation.What) {
        case Kind::Write:
        case Kind::Truncate:
            from[i] = syncAfter(Kind::SyncFile, operation.Node);
            break;
        case Kind::Create:
        case Kind::MakeFolder:
        case Kind::Remove:
            // Name changes become durable once the folder holding them, recorded as Within, is
            // synced.
            from[i] = syncAfter(Kind::SyncFolder, operation.Within);
            break;
        case Kind::Rename:
            // A rename needs both folders synced, so the later sync counts. If either never comes,
            // the count is taken. For example, a write at index 3 with an fsync at 7 gets 7, and
            // under POSIX it is always kept from point 8 on.
            from[i] = std::max(syncAfter(Kind::SyncFolder, operation.Within),
                               syncAfter(Kind::SyncFolder, operation.WithinTo));
            break;
        default:
            // Syncs and unit starts are durable at their own index, so every state past them keeps
            // them.
            from[i] = i;
            break;
        }
    }
    return from;
}

// Whether an operation changes what is on the disk.
bool Changes(const FileOperation& operation) {
    return operation.What != Kind::SyncFile && operation.What != Kind::SyncFolder &&
           operation.What != Kind::UnitStarted;
}

// A call as the reader sees it: the folder's path as ".", the rest cut at a line's width.
std::string Shown(const FileOperation& operation, const std::string& root) {
    std::string text = operation.Call;
    // Every occurrence of the root in the call text is replaced.
    for (std::size_t at; (at = text.find(root)) != std::string::npos;)
        text.replace(at, root.size(), ".");
    return text.size() > 80 ? text.substr(0, 80) + "..." : text;
}

// Serialises the entries into one NUL-separated string: 'f' plus contents for a file, 'd' for a
// folder. Since the map is ordered, equal states give equal keys.
std::string Key(const std::map<std::string, std::optional<std::string>>& entries) {
    std::string key;
    for (const auto& [path, contents] : entries)
        key += path + '\0' + (contents ? "f" + *contents : "d") + '\0';
    return key;
}

} // namespace

OperationLog::OperationLog(fs::path folder) : Folder(std::move(folder)) {
    // Node 1 is the watched folder itself.
    Names[Folder.string()] = 1;
    Folders.insert(1);
}

bool OperationLog::Under(const std::string& path) const {
    const std::string root = Folder.string();
    // Strictly below the folder: both the folder itself and a sibling such as "/tmp/ab" for
    // "/tmp/a" fail.
    return path.size() > root.size() && path.rfind(root + "/", 0) == 0;
}

void OperationLog::Add(const std::vector<TracedCall>& trace) {
    // Descriptor numbers and the unit flag belong to one traced run. Names, Sizes and Run carry
    // over, so later runs continue on the same files.
    Descriptors.clear();
    UnitSeen = false;
    for (const TracedCall& call : trace) {
        const std::string& name = call.Name;
        if (name == "open" || name == "openat" || name == "creat")
            Opened(call);
        else if (name == "write" || name == "pwrite64")
            Written(call);
        else if (name == "writev" && std::any_of(call.Paths.begin(), call.Paths.end(),
                                                 [&](const auto& path) { return Under(path); }))
            Faults.push_back("not followed: " + call.Text);
        else
            Changed(call);
    }
    // Ends marks where each run's operations stop, and Run numbers the entries of the next run.
    Ends.push_back(Done.size());
    ++Run;
}

void OperationLog::Entry(FileOperation operation) {
    // The parent folder's node, or 0 when the parent is unknown. DurableFrom uses it to find the
    // folder sync that makes the entry durable.
    const auto within = [&](const std::string& path) {
        const auto found = Names.find(ParentOf(path));
        return found == Names.end() ? 0 : found->second;
    };
    operation.Within = within(operation.Path);
    operation.WithinTo = operation.To.empty() ? 0 : within(operation.To);
    Done.push_back(std::move(operation));
}

const OperationLog::Descriptor* OperationLog::DescriptorOf(const TracedCall& call) {
    // What the descriptor names now (-yy): a number closed and opened again on something else is not the
    // file it was (the calls that close are not traced).
    const bool ours = !call.Paths.empty() && (Under(call.Paths[0]) || call.Paths[0] == Folder.string());
    const auto found = Descriptors.find(FirstDescriptor(call));
    // Only descriptors on the folder or below it are followed; any other descriptor returns null
    // without a fault.
    if (found != Descriptors.end() && ours)
        return &found->second;
    if (ours)
        Faults.push_back("a descriptor not seen opened: " + call.Text);
    return nullptr;
}

void OperationLog::Opened(const TracedCall& call) {
    const long long fd = Returned(call);
    if (fd < 0)
        return;
    // A reused number forgets what it named before, even when the open is then skipped.
    Descriptors.erase(static_cast<int>(fd));
    std::size_t at = call.Text.find('(');
    const std::optional<std::string> path = Unquoted(call.Text, at);
    const bool root = path && *path == Folder.string();
    // Paths outside the folder, unreadable paths and O_TMPFILE opens are not tracked.
    if (!path || (!Under(*path) && !root) || Has(call, "O_TMPFILE"))
        return;
    auto node = Names.find(*path);
    if (node == Names.end()) {
        // An unknown name opened without O_CREAT, and not by creat, is a fault.
        if (!Has(call, "O_CREAT") && call.Name != "creat") {
            Faults.push_back("a file not seen made: " + call.Text);
            return;
        }
        node = Names.emplace(*path, NextNode++).first;
        Sizes[node->second] = 0;
        // The create goes through Entry so that it records its folder. A truncating open of a
        // known file needs no folder and goes straight to Done.
        Entry({Kind::Create, *path, {}, node->second, 0, 0, 0, {}, 0, Run, call.Text});
    } else if (Has(call, "O_TRUNC") || call.Name == "creat") {
        Sizes[node->second] = 0;
        Done.push_back({Kind::Truncate, *path, {}, node->second, 0, 0, 0, {}, 0, Run, call.Text});
    }
    // The offset starts at 0, and O_APPEND is remembered so that writes land at the file's size.
    Descriptors[static_cast<int>(fd)] = {node->second, 0, Has(call, "O_APPEND")};
    // The first .intent file opened in a run gives that run's unit id, from its stem.
    if (path->ends_with(".intent") && !UnitIds.contains(Run))
        UnitIds[Run] = fs::path(*path).stem().string();
}

void OperationLog::Written(const TracedCall& call) {
    const long long count = Returned(call);
    // The first successful write of a run to a terminal under /dev/pts marks that run's unit as
    // started, once per run.
    if (!UnitSeen && !call.Paths.empty() && call.Paths[0].rfind("/dev/pts/", 0) == 0 && count > 0) {
        UnitSeen = true;
        Done.push_back({Kind::UnitStarted, {}, {}, 0, 0, 0, 0, {}, 0, Run, call.Text});
    }
    if (count <= 0)
        return;
    const Descriptor* known = DescriptorOf(call);
    if (!known)
        return;
    // A copy, since the map entry is updated further down.
    Descriptor descriptor = *known;
    std::size_t at = call.Text.find(',');
    std::optional<std::string> data = Unquoted(call.Text, at);
    // strace shows only a prefix of long buffers; fewer bytes than were returned means the data is
    // incomplete.
    if (!data || data->size() < static_cast<std::size_t>(count)) {
        Faults.push_back("the data strace cut short: " + call.Text.substr(0, 80));
        return;
    }
    // Keeps just the returned count, which also covers partial writes.
    data->resize(static_cast<std::size_t>(count));
    std::uint64_t& size = Sizes[descriptor.Node];
    // pwrite64 names its own offset and leaves the descriptor's alone. Appends go to the tracked
    // size; plain writes use the descriptor's offset. For example, 4 bytes at offset 10 move the
    // offset and the size to 14.
    const std::uint64_t offset = call.Name == "pwrite64" ? Argument(call, 3)
                                 : descriptor.Append     ? size
                                                         : descriptor.Offset;
    Done.push_back({Kind::Write, call.Paths[0], {}, descriptor.Node, 0, 0, offset, *data, 0, Run, call.Text});
    size = std::max(size, offset + data->size());
    if (call.Name == "write")
        Descriptors[FirstDescriptor(call)].Offset = offset + data->size();
}

void OperationLog::Changed(const TracedCall& call) {
    const std::string& name = call.Name;
    const long long returned = Returned(call);
    if (returned < 0)
        return;
    if (name == "lseek" || name == "ftruncate" || name == "fsync" || name == "fdatasync") {
        const Descriptor* descriptor = DescriptorOf(call);
        if (!descriptor)
            return;
        const int node = descriptor->Node;
        const std::string path = call.Paths.empty() ? std::string() : call.Paths[0];
        if (name == "lseek")
            Descriptors[FirstDescriptor(call)].Offset = static_cast<std::uint64_t>(returned);
        else if (name == "ftruncate")
            Done.push_back({Kind::Truncate,
                            path,
                            {},
                            node,
                            0,
                            0,
                            0,
                            {},
                            Sizes[node] = Argument(call, 1),
                            Run,
                            call.Text});
        else
            Done.push_back({Folders.contains(node) ? Kind::SyncFolder : Kind::SyncFile,
                            path,
                            {},
                            node,
                            0,
                            0,
                            0,
                            {},
                            0,
                            Run,
                            call.Text});
        return;
    }
    std::size_t at = call.Text.find('(');
    const std::optional<std::string> path = Unquoted(call.Text, at);
    // The remaining calls name paths, and they are followed only below the folder.
    if (!path || !Under(*path))
        return;
    if (name == "mkdir" || name == "mkdirat") {
        const int node = NextNode++;
        Folders.insert(node);
        Entry({Kind::MakeFolder, *path, {}, node, 0, 0, 0, {}, 0, Run, call.Text});
        Names[*path] = node;
    } else if (name == "unlink" || name == "unlinkat" || name == "rmdir") {
        // operator[] yields node 0 for a name never seen; the erase removes that name again.
        Entry({Kind::Remove, *path, {}, Names[*path], 0, 0, 0, {}, 0, Run, call.Text});
        Names.erase(*path);
    } else if (name == "rename" || name == "renameat" || name == "renameat2") {
        const std::optional<std::string> to = Unquoted(call.Text, at);
        // Renames leaving the folder, renames with unreadable paths, and renames of folders are
        // not modelled.
        if (!to || !Under(*to) || Folders.contains(Names[*path])) {
            Faults.push_back("not followed: " + call.Text);
            return;
        }
        Entry({Kind::Rename, *path, *to, Names[*path], 0, 0, 0, {}, 0, Run, call.Text});
        Names[*to] = Names[*path];
        Names.erase(*path);
    }
}

std::vector<CrashState> CrashStates(const OperationLog& log, Persistence model) {
    const std::vector<FileOperation>& operations = log.Operations();
    const std::string root = log.Root().string();
    const std::vector<std::size_t> durable = DurableFrom(operations);
    // Milestones are the end of each run and the point just after each unit start; states found at
    // these points are marked sampled.
    std::set<std::size_t> milestones(log.RunEnds().begin(), log.RunEnds().end());
    for (std::size_t i = 0; i < operations.size(); ++i)
        if (operations[i].What == Kind::UnitStarted)
            milestones.insert(i + 1);

    std::vector<CrashState> states;
    std::map<std::string, std::size_t> seen; // key, index in states
    // The runs whose unit has started by the current point.
    std::set<int> started;
    const auto add = [&](std::size_t point, std::optional<std::size_t> extra, bool cut,
                         const std::string& how, bool sampled) {
        Image image;
        image.Names[root] = 1;
        image.Folders.insert(1);
        for (std::size_t i = 0; i < point; ++i) {
            // Ext4Ordered keeps every operation before the point. Otherwise only those made
            // durable before it are kept, plus the one chosen extra.
            const bool kept = model == Persistence::Ext4Ordered || durable[i] < point || extra == i;
            if (kept)
                image.Apply(operations[i], cut && extra == i);
        }
        CrashState state{image.Reachable(root), started, how, sampled};
        // Equal contents are stored once, under their key.
        const auto [found, made] = seen.emplace(Key(state.Entries), states.size());
        if (made) {
            states.push_back(std::move(state));
            return;
        }
        // The same state where more units had started holds the recovery to more: said that way.
        CrashState& same = states[found->second];
        if (!std::includes(same.Started.begin(), same.Started.end(), started.begin(), started.end())) {
            same.Started.insert(started.begin(), started.end());
            same.How = how;
        }
        // A state stays sampled once any of its duplicates was.
        same.Sampled = same.Sampled || sampled;
    };
    // The point runs up to the count inclusive, so the state after the last call is included;
    // point 0 is the bare folder.
    for (std::size_t point = 0; point <= operations.size(); ++point) {
        if (point > 0 && operations[point - 1].What == Kind::UnitStarted)
            started.insert(operations[point - 1].Run);
        const std::string at =
            point == 0 ? "before the first call" : "after " + Shown(operations[point - 1], root);
        add(point, std::nullopt, false, "crashed " + at, milestones.contains(point));
        if (model == Persistence::Ext4Ordered)
            continue;
        // Adds each unsynced change on its own to the durable set, one at a time.
        for (std::size_t i = 0; i < point; ++i) {
            if (durable[i] < point || !Changes(operations[i]))
                continue;
            const std::string kept = ", of the unsynced only " + Shown(operations[i], root);
            add(point, i, false, "crashed " + at + kept, false);
            // Writes of two or more bytes also get a half-applied variant. It is sampled only when
            // a records.jsonl write was the last call.
            if (operations[i].What == Kind::Write && operations[i].Data.size() > 1)
                add(point, i, true, "crashed " + at + kept + ", cut short",
                    point == i + 1 && operations[i].Path.ends_with("/records.jsonl"));
        }
    }
    return states;
}

void Materialise(const CrashState& state, const fs::path& folder) {
    // Clears the folder first, so only the state's entries exist afterwards.
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& [path, contents] : state.Entries) {
        if (!contents) {
            fs::create_directories(folder / path);
            continue;
        }
        // Each file gets its parent folders made before it is written.
        fs::create_directories((folder / path).parent_path());
        std::ofstream(folder / path, std::ios::binary) << *contents;
    }
}

} // namespace kv::test
