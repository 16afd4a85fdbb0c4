// Checks a firmware file against its layout (length, record layout, segment order) and reads it. The
// build tool that embeds real firmware and the store that loads a folder at run time share these checks.
#pragma once

#include "update/FirmwareLayout.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kv {

// A firmware file read from disk: its bytes when they fit the layout, otherwise what is wrong with it.
struct FirmwareFile {
    std::vector<std::uint8_t> Bytes;
    std::string Problem; // empty when the bytes fit
};

// <folder>/<Name>.bin. A file that is missing, not a regular file or of the wrong length is not read.
FirmwareFile LoadFirmwareFile(const std::filesystem::path& folder, const FirmwareLayout& layout);
std::filesystem::path FirmwareFilePath(const std::filesystem::path& folder, const FirmwareLayout& layout);

} // namespace kv
