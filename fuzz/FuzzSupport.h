// What the fuzz targets share: a promise checked with its line for the finding's report, a folder of the
// process's own for the files they write, and a file written whole.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace kv::fuzz {

// A broken promise: its line for the finding's report, then the end.
inline void Check(bool condition, int line = __builtin_LINE()) {
    if (condition)
        return;
    std::fprintf(stderr, "promise broken at line %d\n", line);
    std::abort();
}

// A folder of this process's own, "<name>-fuzz-<pid>", removed at exit; in memory where possible, since
// what the targets write is synced.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const std::string& name) {
        const std::filesystem::path base = std::filesystem::exists("/dev/shm")
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        Folder = base / (name + "-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(Folder);
    }
    ~TemporaryFolder() {
        std::error_code error;
        std::filesystem::remove_all(Folder, error);
    }

    const std::filesystem::path& Path() const { return Folder; }

private:
    std::filesystem::path Folder;
};

// `bytes` as the whole of `file`.
inline void WriteFile(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

} // namespace kv::fuzz
