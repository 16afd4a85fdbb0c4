// SHA-256 of firmware bytes, in lower-case hex, as `firmware list` prints it and station records keep it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

namespace kv {

// The digest of the parts taken one after the other (the two-stage run hashes PXA271, then FPGA).
std::string Sha256Hex(std::initializer_list<std::span<const std::uint8_t>> parts);

} // namespace kv
