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
            // FD<path> or FD<path<char 1:3>>: the outer content up to any inner <.
            int depth = 0;
            std::size_t end = i;
            for (; end < arguments.size(); ++end) {
                depth += arguments[end] == '<' ? 1 : arguments[end] == '>' ? -1 : 0;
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

// A path -P can be given in another run: one in the folder (relative to it) that names no record, or a
// file of the system; empty when there is none.
std::string LastingPath(const std::string& path, const fs::path& folder) {
    if (path.empty() || path.front() != '/' || std::regex_search(path, RecordIdPattern()) ||
        path.rfind("/proc/", 0) == 0 || path.rfind("/dev/pts/", 0) == 0)
        return {};
    if (path == folder.string())
        return ".";
    return IsUnder(path, folder) ? path.substr(folder.string().size() + 1) : path;
}

std::vector<std::string> Absolute(const std::vector<std::string>& only, const fs::path& folder) {
    std::vector<std::string> paths;
    for (const std::string& path : only)
        paths.push_back(path.front() == '/' ? path
                        : path == "."       ? folder.string()
                                            : (folder / path).string());
    return paths;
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

// A kill point that kills at exactly trace[index]: narrowed by -P to one of its lasting paths that singles
// it out, or (`narrowed` false) counted over all its thread's calls of its name; nothing when none does.
std::optional<KillPoint> ExactPoint(const std::vector<TracedCall>& trace, std::size_t index,
                                    const fs::path& folder, bool narrowed) {
    std::vector<std::vector<std::string>> filters;
    for (const std::string& path : trace[index].Paths)
        if (std::string lasting = LastingPath(path, folder); !lasting.empty() && narrowed)
            filters.push_back({lasting});
    if (!narrowed)
        filters.push_back({});
    for (const std::vector<std::string>& only : filters) {
        const std::vector<std::string> paths = Absolute(only, folder);
        const int when = CountOf(trace, index, paths);
        // strace takes counts up to 65535.
        if (when <= 65535 && Reached(trace, trace[index].Name, paths, when) == index)
            return KillPoint{trace[index].Name, only, when, index};
    }
    return std::nullopt;
}

} // namespace

bool TracedCall::Touches(const std::vector<std::string>& paths) const {
    return std::any_of(Paths.begin(), Paths.end(), [&](const std::string& path) {
        return std::find(paths.begin(), paths.end(), path) != paths.end();
    });
}

std::vector<TracedCall> ReadTrace(const fs::path& log) {
    std::vector<TracedCall> calls;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        const std::size_t space = line.find(' ');
        if (space == std::string::npos)
            continue;
        std::string rest = line.substr(line.find_first_not_of(' ', space));
        const std::size_t open = rest.find('(');
        // Resumed calls, signals and exits; the entry of each call was logged before.
        if (rest.rfind("<...", 0) == 0 || rest.rfind("+++", 0) == 0 || rest.rfind("---", 0) == 0 ||
            open == std::string::npos)
            continue;
        const std::string unfinished = " <unfinished ...>";
        if (rest.size() > unfinished.size() && rest.ends_with(unfinished))
            rest.resize(rest.size() - unfinished.size());
        else if (const std::size_t result = rest.rfind(") = "); result != std::string::npos)
            rest.resize(result + 1);
        TracedCall call;
        call.Thread = std::stoi(line.substr(0, space));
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
    text = std::regex_replace(text, RecordIdPattern(), "<id>");
    text = std::regex_replace(text, std::regex("[0-9]+"), "N");
    return text.size() > 100 ? text.substr(0, 100) + "..." : text;
}

std::string RunPlace::Signature(const std::vector<TracedCall>& trace, std::size_t index) const {
    auto alike = [&](const TracedCall& call) {
        std::string paths = call.Name;
        for (const std::string& path : call.Paths)
            paths += " " + path;
        return Describe({call.Thread, call.Name, paths, {}});
    };
    const std::string own = alike(trace[index]);
    int count = 0;
    for (std::size_t i = 0; i <= index; ++i)
        count += trace[i].Thread == trace[index].Thread && alike(trace[i]) == own ? 1 : 0;
    return own + " #" + std::to_string(count);
}

std::vector<PlannedKill> PlanKills(const std::vector<TracedCall>& trace, const RunPlace& place) {
    // Kept few: a later way is tried only when the earlier ones missed.
    constexpr std::size_t MostWays = 4;
    std::vector<PlannedKill> kills;
    std::size_t since = 0; // after the last record-path call, of any thread
    for (std::size_t index = 0; index < trace.size(); ++index) {
        if (!place.OnRecordPath(trace[index]))
            continue;
        PlannedKill kill{index, {}};
        // The calls a kill may land on for this one: itself, then those of its thread before it, nearest
        // first.
        std::vector<std::size_t> before;
        for (std::size_t at = index; at-- > since;)
            if (trace[at].Thread == trace[index].Thread)
                before.push_back(at);
        auto add = [&](std::size_t at, bool narrowed) {
            if (kill.Ways.size() < MostWays)
                if (std::optional<KillPoint> point = ExactPoint(trace, at, place.Folder, narrowed))
                    kill.Ways.push_back(*point);
        };
        add(index, true);
        add(index, false);
        for (bool narrowed : {true, false})
            for (std::size_t at : before)
                add(at, narrowed);
        kills.push_back(std::move(kill));
        since = index + 1;
    }
    return kills;
}

std::size_t KilledCall(const std::vector<TracedCall>& trace, const KillPoint& point, const fs::path& folder) {
    return Reached(trace, point.Name, Absolute(point.Only, folder), point.When);
}

} // namespace kv::test
