#include "report/RecordsInput.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

namespace kv {

namespace {

// Compressed bytes in large reads, as the plain ones.
constexpr std::size_t ReadBlock = 1 << 20;

} // namespace

struct RecordsInput::Inflater {
    z_stream Stream{};
    // 16 + 15: a gzip member's header and trailer, the largest window.
    const int Started = inflateInit2(&Stream, 16 + MAX_WBITS);
    bool InMember = false; // bytes of a member were taken and its trailer has not come yet

    Inflater() = default;
    ~Inflater() {
        if (Started == Z_OK)
            inflateEnd(&Stream);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
};

RecordsInput::RecordsInput(std::istream& in) : Stream(&in) {}

RecordsInput::RecordsInput(const std::string& path)
    : File(open(path.c_str(), O_RDONLY | O_CLOEXEC)),
      Open(File.IsOpen() ? OsResult{} : OsResult::Failed("open")) {
    if (File.IsOpen())
        Start();
}

RecordsInput::~RecordsInput() = default;

bool RecordsInput::Refill() {
    if (Ended || !Why.empty())
        return false;
    const std::size_t kept = Buffer.size() - Used;
    std::memmove(Buffer.data(), Buffer.data() + Used, kept);
    Buffer.resize(kept + ReadBlock);
    Used = 0;
    ssize_t got;
    while ((got = read(File.Get(), Buffer.data() + kept, ReadBlock)) < 0 && errno == EINTR) {
    }
    if (got < 0)
        Why = OsResult::Failed("read").Text();
    Buffer.resize(kept + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    Ended = got == 0;
    return got > 0;
}

void RecordsInput::Start() {
    Buffer.clear();
    Used = 0;
    Ended = false;
    Gzip.reset();
    // A pipe may hand over one byte at a time: the two of gzip's magic number are waited for.
    while (Buffer.size() < 2 && Refill()) {
    }
    if (Buffer.size() < 2 || Buffer[0] != 0x1f || Buffer[1] != 0x8b)
        return;
    Gzip = std::make_unique<Inflater>();
    if (Gzip->Started != Z_OK)
        Why = std::string("zlib cannot start (") + zError(Gzip->Started) + ")";
}

std::size_t RecordsInput::Read(char* into, std::size_t size) {
    if (Stream) {
        Stream->read(into, static_cast<std::streamsize>(size));
        return static_cast<std::size_t>(Stream->gcount());
    }
    if (!File.IsOpen() || !Why.empty() || size == 0)
        return 0;
    if (Gzip)
        return ReadCompressed(into, size);
    // The bytes read to tell plain from compressed, then straight into the caller's buffer.
    if (Used < Buffer.size()) {
        const std::size_t got = std::min(size, Buffer.size() - Used);
        std::memcpy(into, Buffer.data() + Used, got);
        Used += got;
        return got;
    }
    if (Ended)
        return 0;
    ssize_t got;
    while ((got = read(File.Get(), into, size)) < 0 && errno == EINTR) {
    }
    if (got < 0)
        Why = OsResult::Failed("read").Text();
    Ended = got == 0;
    return static_cast<std::size_t>(std::max<ssize_t>(got, 0));
}

std::size_t RecordsInput::ReadCompressed(char* into, std::size_t size) {
    z_stream& z = Gzip->Stream;
    z.next_out = reinterpret_cast<Bytef*>(into);
    z.avail_out = static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX));
    const uInt room = z.avail_out;
    while (z.avail_out == room && Why.empty()) {
        if (Used == Buffer.size() && !Refill()) {
            // The file ended: between members that is its end, within one it was cut short.
            if (Gzip->InMember && Why.empty())
                Why = "the compressed data ends early (unexpected end of file)";
            break;
        }
        z.next_in = Buffer.data() + Used;
        z.avail_in = static_cast<uInt>(std::min<std::size_t>(Buffer.size() - Used, UINT_MAX));
        Gzip->InMember = true;
        const int result = inflate(&z, Z_NO_FLUSH);
        Used = static_cast<std::size_t>(z.next_in - Buffer.data());
        if (result == Z_STREAM_END) {
            // The member's trailer matched: another member may follow, and must be one.
            inflateReset(&z);
            Gzip->InMember = false;
        } else if (result != Z_OK && result != Z_BUF_ERROR) {
            Why = std::string("the compressed data is damaged (") + (z.msg ? z.msg : zError(result)) + ")";
        }
    }
    return room - z.avail_out;
}

bool RecordsInput::CheckWhole() {
    if (!Gzip || !Why.empty())
        return Why.empty();
    std::vector<char> scratch(ReadBlock);
    while (ReadCompressed(scratch.data(), scratch.size()) > 0) {
    }
    if (!Why.empty())
        return false;
    if (lseek(File.Get(), 0, SEEK_SET) != 0) {
        Why = "a compressed pipe cannot be checked before its records are used (" +
              OsResult::Failed("lseek").Reason() + "); give the file itself";
        return false;
    }
    Start();
    return Why.empty();
}

} // namespace kv
