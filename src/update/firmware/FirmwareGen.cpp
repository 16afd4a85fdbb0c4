// Build tool for the built-in firmware. "synthesize OUTDIR" writes stand-in blobs with exactly the
// lengths, record counts and segment bytes of the real ones (contents pseudo-random, seeded by name);
// "import INDIR OUTDIR" checks the real files INDIR/<name>.bin against the same layout and copies them.
// Any file that does not fit is named on stderr and the tool exits with 1, which fails the build.
#include "update/FirmwareLayout.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using kv::FirmwareLayout;
using Bytes = std::vector<std::uint8_t>;

std::filesystem::path FileOf(const std::filesystem::path& folder, const FirmwareLayout& layout) {
    return folder / (std::string(layout.Name) + ".bin");
}

// Deterministic pseudo-random bytes: FNV-1a of the name seeds a splitmix64 sequence.
Bytes Synthesize(const FirmwareLayout& layout) {
    std::uint64_t state = 0xcbf29ce484222325;
    for (char c : layout.Name)
        state = (state ^ static_cast<std::uint8_t>(c)) * 0x100000001b3;
    auto next = [&state] {
        std::uint64_t z = state += 0x9e3779b97f4a7c15;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        return static_cast<std::uint8_t>(z ^ (z >> 31));
    };
    Bytes bytes(layout.Length);
    for (std::uint32_t i = 0; i < layout.Length; ++i) {
        std::uint32_t record = i / kv::RecordSize;
        if (!layout.IsRaw() && i % kv::RecordSize == 0)
            bytes[i] = record < layout.HighRecords ? kv::SegmentHigh : kv::SegmentLow;
        else
            bytes[i] = next();
    }
    return bytes;
}

// The reason the bytes do not fit the layout, or nullopt when they do.
std::optional<std::string> Misfit(const FirmwareLayout& layout, const Bytes& bytes) {
    if (bytes.size() != layout.Length)
        return "length " + std::to_string(bytes.size()) + " bytes, expected " + std::to_string(layout.Length);
    if (layout.IsRaw())
        return std::nullopt;
    for (std::uint32_t record = 0; record < layout.HighRecords + layout.LowRecords; ++record) {
        std::uint8_t expected = record < layout.HighRecords ? kv::SegmentHigh : kv::SegmentLow;
        std::uint8_t found = bytes[record * kv::RecordSize];
        if (found != expected)
            return "record " + std::to_string(record) + " (byte " + std::to_string(record * kv::RecordSize) +
                   ") has segment byte " + std::to_string(found) + ", expected " + std::to_string(expected) +
                   " (" + std::to_string(layout.HighRecords) + " records of 25, then " +
                   std::to_string(layout.LowRecords) + " of 24)";
    }
    return std::nullopt;
}

std::optional<Bytes> Load(const std::filesystem::path& file) {
    std::error_code error;
    std::uintmax_t size = std::filesystem::file_size(file, error);
    std::ifstream in(file, std::ios::binary);
    if (error || !in)
        return std::nullopt;
    Bytes bytes(size);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
        return std::nullopt;
    return bytes;
}

bool Save(const std::filesystem::path& file, const Bytes& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "firmware: cannot write %s\n", file.c_str());
        return false;
    }
    return true;
}

int SynthesizeAll(const std::filesystem::path& outFolder) {
    std::error_code error;
    std::filesystem::create_directories(outFolder, error);
    for (const FirmwareLayout& layout : kv::FirmwareLayouts) {
        if (!Save(FileOf(outFolder, layout), Synthesize(layout)))
            return 1;
    }
    return 0;
}

// Checks every file first and copies only when all of them fit, so that a bad set never half replaces
// a good one.
int ImportAll(const std::filesystem::path& inFolder, const std::filesystem::path& outFolder) {
    std::vector<Bytes> blobs;
    bool fits = true;
    for (const FirmwareLayout& layout : kv::FirmwareLayouts) {
        std::filesystem::path file = FileOf(inFolder, layout);
        std::optional<Bytes> bytes = Load(file);
        std::optional<std::string> misfit = bytes ? Misfit(layout, *bytes) : "cannot be read";
        if (misfit) {
            std::fprintf(stderr, "firmware: %s: %s\n", file.c_str(), misfit->c_str());
            fits = false;
            continue;
        }
        blobs.push_back(std::move(*bytes));
    }
    if (!fits)
        return 1;
    std::error_code error;
    std::filesystem::create_directories(outFolder, error);
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        if (!Save(FileOf(outFolder, kv::FirmwareLayouts[i]), blobs[i]))
            return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "synthesize")
        return SynthesizeAll(args[1]);
    if (args.size() == 3 && args[0] == "import")
        return ImportAll(args[1], args[2]);
    std::fprintf(stderr, "usage: %s synthesize OUTDIR | import INDIR OUTDIR\n", argv[0]);
    return 2;
}
