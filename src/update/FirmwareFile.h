// Checks a firmware file against its layout (length, record layout, segment order) and reads it. The
// build tool that embeds real firmware and the store that loads a folder at run time share these checks.
#pragma once

#include "update/FirmwareLayout.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kv {

// Why the bytes do not fit the layout ("length 57791 bytes, expected 57792", "record 165 (byte ...) has
// segment byte 24, expected 25 ..."), or nullopt when they do.
std::optional<std::string> FirmwareMisfit(const FirmwareLayout& layout, std::span<const std::uint8_t> bytes);

// A firmware file read from disk: its bytes when they fit the layout, otherwise what is wrong with it.
struct FirmwareFile {
    std::vector<std::uint8_t> Bytes;
    std::string Problem; // empty when the bytes fit
};

// <folder>/<Name>.bin. A file that is missing, not a regular file or of the wrong length is not read.
FirmwareFile LoadFirmwareFile(const std::filesystem::path& folder, const FirmwareLayout& layout);
std::filesystem::path FirmwareFilePath(const std::filesystem::path& folder, const FirmwareLayout& layout);

} // namespace kv
