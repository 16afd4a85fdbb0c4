// The selection table: which firmware and line speed each part number reported by the receiver gets.
// 29 rows, searched in order; a code matches as a whole string, letters compared without regard to case.
#pragma once

#include "update/ImageStore.h"

#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace kv {

enum class LineSpeedRule {
    Unchanged,   // keep the rate of the handshake
    Fast,        // switch to 115200 baud
    FastIfAlias, // switch to 115200 baud only when the receiver reported an alias code
};

struct SelectionRow {
    std::array<std::wstring_view, 4> Codes; // unused entries are empty
    std::optional<ImageId> Image;           // nullopt: the two-stage row, "PXA271" then "FPGA"
    LineSpeedRule Speed;
};

// The first row one of whose codes equals partNumber; nullptr when none does (an empty text never matches).
const SelectionRow* FindSelectionRow(std::wstring_view partNumber);
std::span<const SelectionRow> SelectionTable();

} // namespace kv
