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
    if (!Buffer)
        Buffer.reset(new unsigned char[ReadBlock]);
    // What inflate left of the last read (a member's header cut by the read) goes first.
    if (Used > 0) {
        std::memmove(Buffer.get(), Buffer.get() + Used, Filled - Used);
        Filled -= Used;
        Used = 0;
    }
    ssize_t got;
    while ((got = read(File.Get(), Buffer.get() + Filled, ReadBlock - Filled)) < 0 && errno == EINTR) {
    }
    if (got < 0)
        Why = OsResult::Failed("read").Text();
    Filled += static_cast<std::size_t>(std::max<ssize_t>(got, 0));
    Ended = got == 0;
    return got > 0;
}

void RecordsInput::Start() {
    Filled = Used = 0;
    Ended = false;
    Gzip.reset();
    // A pipe may hand over one byte at a time: the two of gzip's magic number are waited for.
    while (Filled < 2 && Refill()) {
    }
    if (Filled < 2 || Buffer[0] != 0x1f || Buffer[1] != 0x8b)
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
    if (Used < Filled) {
        const std::size_t got = std::min(size, Filled - Used);
        std::memcpy(into, Buffer.get() + Used, got);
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
        if (Used == Filled && !Refill()) {
            // The file ended: between members that is its end, within one it was cut short.
            if (Gzip->InMember && Why.empty())
                Why = "the compressed data ends early (unexpected end of file)";
            break;
        }
        z.next_in = Buffer.get() + Used;
        z.avail_in = static_cast<uInt>(Filled - Used);
        Gzip->InMember = true;
        const int result = inflate(&z, Z_NO_FLUSH);
        Used = static_cast<std::size_t>(z.next_in - Buffer.get());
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
    const std::unique_ptr<char[]> scratch(new char[ReadBlock]);
    while (ReadCompressed(scratch.get(), ReadBlock) > 0) {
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
