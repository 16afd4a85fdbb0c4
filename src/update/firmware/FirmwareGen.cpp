// Build tool for the built-in firmware. "synthesize OUTDIR" writes stand-in blobs with exactly the
// lengths, record counts and segment bytes of the real ones (contents pseudo-random, seeded by name);
// "import INDIR OUTDIR" checks the real files INDIR/<name>.bin against the same layout and copies them.
// Any file that does not fit is named on stderr and the tool exits with 1, which fails the build.
#include "update/FirmwareFile.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using kv::FirmwareLayout;
using Bytes = std::vector<std::uint8_t>;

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
        if (!Save(kv::FirmwareFilePath(outFolder, layout), Synthesize(layout)))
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
        kv::FirmwareFile file = kv::LoadFirmwareFile(inFolder, layout);
        if (!file.Problem.empty()) {
            std::fprintf(stderr, "firmware: %s: %s\n", kv::FirmwareFilePath(inFolder, layout).c_str(),
                         file.Problem.c_str());
            fits = false;
            continue;
        }
        blobs.push_back(std::move(file.Bytes));
    }
    if (!fits)
        return 1;
    std::error_code error;
    std::filesystem::create_directories(outFolder, error);
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        if (!Save(kv::FirmwareFilePath(outFolder, kv::FirmwareLayouts[i]), blobs[i]))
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
