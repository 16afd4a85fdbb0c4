// The selection table: which firmware and line speed each part number reported by the receiver gets.
// 29 rows, searched in order; a code matches as a whole string, letters compared without regard to case.
#pragma once

#include "protocol/LinkLayout.h"
#include "update/ImageStore.h"

#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace kv {

enum class LineSpeedRule {
    Unchanged,   // keep the rate of the handshake
    Fast,        // switch to TransferBaud
    FastIfAlias, // switch to TransferBaud only when the receiver reported an alias code
};

struct SelectionRow {
    std::array<std::wstring_view, 4> Codes; // unused entries are empty
    std::optional<ImageId> Image;           // nullopt: the two-stage row, "PXA271" then "FPGA"
    LineSpeedRule Speed;

    // The line speed of the blocks when it differs from the handshake's; nullopt when the line stays.
    constexpr std::optional<int> BlockLineSpeed(bool aliasMatched) const {
        if (Speed == LineSpeedRule::Fast || (Speed == LineSpeedRule::FastIfAlias && aliasMatched))
            return TransferBaud;
        return std::nullopt;
    }
};

// The first row one of whose codes equals partNumber; nullptr when none does (an empty text never matches).
const SelectionRow* FindSelectionRow(std::wstring_view partNumber);
std::span<const SelectionRow> SelectionTable();

} // namespace kv
