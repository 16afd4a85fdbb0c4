#include "SyscallTrace.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <regex>

namespace kv::test {

namespace fs = std::filesystem;

namespace {

// The calls whose quoted arguments are paths (of the others they are data).
bool TakesPaths(const std::string& name) {
    static const char* const names[] = {"open",   "openat",   "creat",     "rename", "renameat",
                                        "unlink", "unlinkat", "renameat2", "mkdir",  "mkdirat"};
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// The path arguments of a call and, from -yy's `FD<...>`, the files and sockets behind its descriptors
// (the working folder behind AT_FDCWD is left out, as -P leaves it out).
std::vector<std::string> PathsOf(const std::string& name, const std::string& arguments) {
    std::vector<std::string> paths;
    const bool takesPaths = TakesPaths(name);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == '"') {
            std::size_t end = i + 1;
            while (end < arguments.size() && arguments[end] != '"')
                end += arguments[end] == '\\' ? 2 : 1;
            if (takesPaths && i + 1 < arguments.size() && arguments[i + 1] == '/')
                paths.push_back(arguments.substr(i + 1, end - i - 1));
            i = end;
        } else if (arguments[i] == '<' && i > 0 &&
                   std::isdigit(static_cast<unsigned char>(arguments[i - 1]))) {
            // FD<path>, FD<path<char 1:3>> or FD<TCP:[a:1->b:2]>: the outer content up to any inner <.
            int depth = 0;
            std::size_t end = i;
            for (; end < arguments.size(); ++end) {
                // A socket's "->" is no bracket.
                const bool closes = arguments[end] == '>' && arguments[end - 1] != '-';
                depth += arguments[end] == '<' ? 1 : closes ? -1 : 0;
                if (depth == 0)
                    break;
            }
            const std::string inner = arguments.substr(i + 1, end - i - 1);
            paths.push_back(inner.substr(0, inner.find('<')));
            i = end;
        }
    }
    return paths;
}

bool IsUnder(const std::string& path, const fs::path& folder) {
    const std::string root = folder.string();
    return path == root || path.rfind(root + "/", 0) == 0;
}

const std::regex& RecordIdPattern() {
    static const std::regex pattern("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    return pattern;
}

// Whether -P can be given a path in another run: one that names no record, no process and no terminal.
bool IsLasting(const std::string& path) {
    return !path.empty() && path.front() == '/' && !std::regex_search(path, RecordIdPattern()) &&
           path.rfind("/proc/", 0) != 0 && path.rfind("/dev/pts/", 0) != 0;
}

// A path as a kill point keeps it: relative to the folder when in it, its record id as <id>.
std::string Portable(const std::string& path, const fs::path& folder) {
    const std::string general = std::regex_replace(path, RecordIdPattern(), "<id>");
    if (general == folder.string())
        return ".";
    return IsUnder(general, folder) ? general.substr(folder.string().size() + 1) : general;
}

// The call strace kills at for `name` and `when` among calls on `only` (absolute; all when empty): the
// first whose thread reaches that count. trace.size() when none does.
std::size_t Reached(const std::vector<TracedCall>& trace, const std::string& name,
                    const std::vector<std::string>& only, int when) {
    std::map<int, int> counts; // thread, calls counted
    for (std::size_t i = 0; i < trace.size(); ++i) {
        const TracedCall& call = trace[i];
        if (call.Name == name && (only.empty() || call.Touches(only)) && ++counts[call.Thread] == when)
            return i;
    }
    return trace.size();
}

// The count of trace[index] among its thread's calls of its name on `only`.
int CountOf(const std::vector<TracedCall>& trace, std::size_t index, const std::vector<std::string>& only) {
    int count = 0;
    for (std::size_t i = 0; i <= index; ++i) {
        const TracedCall& call = trace[i];
        if (call.Thread == trace[index].Thread && call.Name == trace[index].Name &&
            (only.empty() || call.Touches(only)))
            ++count;
    }
    return count;
}

// How a kill point singles out its call: by -P on paths that outlast the run, by its count among all its
// thread's calls of its name, or by -P on a path that names its unit's record, given to an strace that
// attaches once the record's id is on the disk.
enum class Singling { Narrowed, Counted, Attached };

// Whether a path names a record and is first touched after the last write to a terminal, that is when
// the unit's transfer is over, so that an strace attached when the id appeared sees all its calls.
bool NamesRecordLate(const std::vector<TracedCall>& trace, const std::string& path) {
    if (!std::regex_search(path, RecordIdPattern()))
        return false;
    std::size_t lastTerminalWrite = 0;
    std::size_t firstTouch = trace.size();
    for (std::size_t i = 0; i < trace.size(); ++i) {
        for (const std::string& touched : trace[i].Paths) {
            if (trace[i].Name == "write" && touched.rfind("/dev/pts/", 0) == 0)
                lastTerminalWrite = i;
            if (touched == path)
                firstTouch = std::min(firstTouch, i);
        }
    }
    return firstTouch > lastTerminalWrite;
}

// A kill point that kills at exactly trace[index] in that way; nothing when strace cannot single it out so.
std::optional<KillPoint> ExactPoint(const std::vector<TracedCall>& trace, std::size_t index,
                                    const fs::path& folder, Singling singling) {
    const TracedCall& call = trace[index];
    std::vector<std::vector<std::string>> filters; // absolute
    if (singling == Singling::Counted)
        filters.push_back({});
    for (const std::string& path : call.Paths) {
        if (singling == Singling::Attached && NamesRecordLate(trace, path))
            filters.push_back({path});
        if (singling != Singling::Narrowed || !IsLasting(path))
            continue;
        filters.push_back({path});
        // Another path its thread's calls of that name touch raises its count above other threads' counts.
        for (const TracedCall& other : trace)
            for (const std::string& more : other.Paths)
                if (other.Thread == call.Thread && other.Name == call.Name && more != path && IsLasting(more))
                    filters.push_back({path, more});
    }
    for (std::size_t n = 0; n < filters.size(); ++n) {
        const std::vector<std::string>& paths = filters[n];
        if (std::find(filters.begin(), filters.begin() + static_cast<long>(n), paths) !=
            filters.begin() + static_cast<long>(n))
            continue;
        const int when = CountOf(trace, index, paths);
        // strace takes counts up to 65535.
        if (when > 65535 || Reached(trace, call.Name, paths, when) != index)
            continue;
        KillPoint point{call.Name, {}, when, index, singling == Singling::Attached};
        for (const std::string& path : paths)
            point.Only.push_back(Portable(path, folder));
        return point;
    }
    return std::nullopt;
}

} // namespace

bool ChangesWhatLasts(const TracedCall& call) {
    static const char* const names[] = {"creat",  "write",    "pwrite64",  "writev", "rename",  "renameat",
                                        "unlink", "unlinkat", "renameat2", "mkdir",  "mkdirat", "ftruncate",
                                        "link",   "linkat",   "utimensat", "sendto", "sendmsg"};
    if (std::find(std::begin(names), std::end(names), call.Name) != std::end(names))
        return true;
    return (call.Name == "open" || call.Name == "openat") &&
           (call.Text.find("O_CREAT") != std::string::npos || call.Text.find("O_TRUNC") != std::string::npos);
}

bool TracedCall::Touches(const std::vector<std::string>& paths) const {
    return std::any_of(Paths.begin(), Paths.end(), [&](const std::string& path) {
        return std::find(paths.begin(), paths.end(), path) != paths.end();
    });
}

std::vector<TracedCall> ReadTrace(const fs::path& log) {
    std::vector<TracedCall> calls;
    std::map<int, std::size_t> unfinished; // thread, its call whose end is still to come
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        const std::size_t space = line.find(' ');
        if (space == std::string::npos || line.find_first_not_of(' ', space) == std::string::npos)
            continue;
        const int thread = std::stoi(line.substr(0, space));
        std::string rest = line.substr(line.find_first_not_of(' ', space));
        const std::size_t open = rest.find('(');
        // The result follows the arguments' ")" and " = ", with strace's padding between them.
        std::size_t result = rest.rfind(" = ");
        if (const std::size_t close = rest.find_last_not_of(' ', result);
            result != std::string::npos && close != std::string::npos && rest[close] == ')')
            result = close;
        else
            result = std::string::npos;
        // The end of a call whose entry was logged before.
        if (rest.rfind("<...", 0) == 0) {
            if (const auto entry = unfinished.find(thread); entry != unfinished.end()) {
                if (result != std::string::npos)
                    calls[entry->second].Result = rest.substr(rest.find(" = ", result) + 3);
                unfinished.erase(entry);
            }
            continue;
        }
        // Signals and exits.
        if (rest.rfind("+++", 0) == 0 || rest.rfind("---", 0) == 0 || open == std::string::npos)
            continue;
        TracedCall call;
        const std::string cut = " <unfinished ...>";
        if (rest.size() > cut.size() && rest.ends_with(cut)) {
            rest.resize(rest.size() - cut.size());
            unfinished[thread] = calls.size();
        } else if (result != std::string::npos) {
            call.Result = rest.substr(rest.find(" = ", result) + 3);
            rest.resize(result + 1);
        }
        call.Thread = thread;
        call.Name = rest.substr(0, open);
        call.Paths = PathsOf(call.Name, rest.substr(open));
        call.Text = std::move(rest);
        calls.push_back(std::move(call));
    }
    return calls;
}

bool RunPlace::OnRecordPath(const TracedCall& call) const {
    const std::string port = std::to_string(ServerPort);
    return call.Text.find("htons(" + port + ")") != std::string::npos ||
           std::any_of(call.Paths.begin(), call.Paths.end(), [&](const std::string& path) {
               return IsUnder(path, Folder) || path.ends_with("->127.0.0.1:" + port + "]");
           });
}

std::string RunPlace::Describe(const TracedCall& call) const {
    std::string text = call.Text;
    for (std::size_t at; (at = text.find(Folder.string() + "/")) != std::string::npos;)
        text.erase(at, Folder.string().size() + 1);
    for (std::size_t at; (at = text.find(Folder.string())) != std::string::npos;)
        text.replace(at, Folder.string().size(), ".");
    text = std::regex_replace(text, RecordIdPattern(), "<id>");
    text = std::regex_replace(text, std::regex("[0-9]+"), "N");
    return text.size() > 100 ? text.substr(0, 100) + "..." : text;
}

std::vector<std::string> RunPlace::Signatures(const std::vector<TracedCall>& trace) const {
    std::vector<std::string> signatures;
    std::map<std::pair<int, std::string>, int> counts; // thread and call made alike, how many so far
    for (const TracedCall& call : trace) {
        std::string paths = call.Name;
        for (const std::string& path : call.Paths)
            paths += " " + path;
        const std::string alike = Describe({call.Thread, call.Name, paths, {}, {}});
        signatures.push_back(alike + " #" + std::to_string(++counts[{call.Thread, alike}]));
    }
    return signatures;
}

std::optional<int> ShiftedWhen(const std::vector<TracedCall>& plan, const KillPoint& point,
                               const RunPlace& place, const std::string& landed) {
    const std::vector<std::string> signatures = place.Signatures(plan);
    for (std::size_t j = 0; j < plan.size(); ++j) {
        if (signatures[j] != landed || plan[j].Thread != plan[point.Target].Thread ||
            plan[j].Name != point.Name)
            continue;
        const int shifted = 2 * point.When - CountOf(plan, j, point.Paths(place.Folder, ""));
        if (shifted >= 1 && shifted <= 65535 && shifted != point.When)
            return shifted;
    }
    return std::nullopt;
}

std::vector<PlannedKill> PlanKills(const std::vector<TracedCall>& trace, const RunPlace& place) {
    // Kept few: a later way is tried only when the earlier ones missed.
    constexpr std::size_t MostWays = 4;
    auto changing = [&](std::size_t at) {
        return place.OnRecordPath(trace[at]) && ChangesWhatLasts(trace[at]);
    };
    std::vector<PlannedKill> kills;
    for (std::size_t index = 0; index < trace.size(); ++index) {
        if (!place.OnRecordPath(trace[index]))
            continue;
        PlannedKill kill{index, {}};
        // A kill anywhere from just after the last record-path call that changed something to the next one
        // (killed before it runs) leaves the same records, spool, unit files and server behind: the other
        // calls there, nearest first.
        std::size_t first = index;
        while (first > 0 && !changing(first - 1))
            --first;
        std::size_t last = index;
        while (!changing(last) && last + 1 < trace.size())
            ++last;
        std::vector<std::size_t> others;
        for (std::size_t distance = 1; index >= first + distance || index + distance <= last; ++distance) {
            if (index >= first + distance)
                others.push_back(index - distance);
            if (index + distance <= last)
                others.push_back(index + distance);
        }
        auto add = [&](std::size_t at, Singling singling) {
            if (kill.Ways.size() < MostWays)
                if (std::optional<KillPoint> point = ExactPoint(trace, at, place.Folder, singling))
                    kill.Ways.push_back(*point);
        };
        add(index, Singling::Narrowed);
        add(index, Singling::Attached);
        add(index, Singling::Counted);
        for (Singling singling : {Singling::Narrowed, Singling::Counted})
            for (std::size_t at : others)
                add(at, singling);
        kills.push_back(std::move(kill));
    }
    return kills;
}

std::vector<std::string> KillPoint::Paths(const fs::path& folder, const std::string& recordId) const {
    std::vector<std::string> paths;
    for (std::string path : Only) {
        if (const std::size_t id = path.find("<id>"); id != std::string::npos)
            path.replace(id, 4, recordId);
        paths.push_back(path.front() == '/' ? path
                        : path == "."       ? folder.string()
                                            : (folder / path).string());
    }
    return paths;
}

std::size_t KilledCall(const std::vector<TracedCall>& trace, const KillPoint& point, const fs::path& folder,
                       const std::string& recordId) {
    return Reached(trace, point.Name, point.Paths(folder, recordId), point.When);
}

} // namespace kv::test
