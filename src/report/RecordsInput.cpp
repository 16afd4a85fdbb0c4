#include "report/RecordsInput.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

namespace kv {

RecordsInput::RecordsInput(std::istream& in) : Stream(&in) {}

RecordsInput::RecordsInput(const std::string& path) {
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        Open = OsResult::Failed("open");
        return;
    }
    // zlib reads a file that is not gzip as it stands, straight into the caller's buffer.
    File = gzdopen(descriptor, "rb");
    if (!File) {
        close(descriptor);
        Open = OsResult::Failed("gzdopen", ENOMEM);
        return;
    }
    // Compressed bytes in large reads, as the plain ones.
    gzbuffer(File, 1 << 20);
}

RecordsInput::~RecordsInput() {
    if (File)
        gzclose_r(File);
}

std::size_t RecordsInput::Read(char* into, std::size_t size) {
    if (Stream) {
        Stream->read(into, static_cast<std::streamsize>(size));
        return static_cast<std::size_t>(Stream->gcount());
    }
    if (!File || !Why.empty())
        return 0;
    const int got = gzread(File, into, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
    int error = Z_OK;
    const char* text = gzerror(File, &error);
    if (got < 0 || (got == 0 && error == Z_BUF_ERROR))
        Why = error == Z_BUF_ERROR ? std::string("the compressed data ends early")
              : error == Z_ERRNO   ? OsResult::Failed("read").Text()
                                   : std::string("the compressed data is damaged (") + text + ")";
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

} // namespace kv
