/*
 * Maps a part number reported by the receiver to a firmware image and a line speed rule through a
 * fixed table of 29 rows. The lookup walks the rows in order, and each row's codes in turn. It
 * returns the first row holding a code equal to the part number, compared without regard to case.
 */
#include "update/SelectionTable.h"

#include "platform/Text.h"

namespace kv {

namespace {

using enum ImageId;
using enum LineSpeedRule;

// Several codes can share one image: "Q31R" and "4738" both give ImageQ52A with the line
// unchanged, and "4165" gives Image4166, fast only for an alias. The last row has no image and
// always switches to the fast speed.
constexpr std::array<SelectionRow, 29> Rows = {{
    {{L"QT4B"}, ImageQT4B, Unchanged},
    {{L"Q31A"}, ImageQ31A, Unchanged},
    {{L"Q31B", L"4737"}, ImageQ31B, Unchanged},
    {{L"Q31C", L"2739", L"2737"}, ImageQ31C, Unchanged},
    {{L"Q52A", L"4234"}, ImageQ52A, Unchanged},
    {{L"N14A"}, ImageN14A, Unchanged},
    {{L"Q31R", L"4738"}, ImageQ52A, Unchanged},
    {{L"Q87A"}, ImageQ87A, Unchanged},
    {{L"Q87B"}, ImageQ87B, Unchanged},
    {{L"V46D"}, ImageV46D, Unchanged},
    {{L"V46"}, ImageQ87B, Unchanged},
    {{L"Q87C", L"4139"}, ImageQ87B, Unchanged},
    {{L"Q88"}, ImageQ87B, Unchanged},
    {{L"Q87G", L"4132"}, ImageQ87B, Unchanged},
    {{L"Q87D", L"4130", L"4190", L"4135"}, ImageV46D, Unchanged},
    {{L"Q88F", L"4146"}, ImageQ88F, Unchanged},
    {{L"Q88D", L"4140", L"4145"}, ImageV46D, Unchanged},
    {{L"4166"}, Image4166, FastIfAlias},
    {{L"4165"}, Image4166, FastIfAlias},
    {{L"4160"}, Image4160, FastIfAlias},
    {{L"4866"}, Image4866, FastIfAlias},
    {{L"4865"}, Image4866, FastIfAlias},
    {{L"4566"}, Image4566, FastIfAlias},
    {{L"4565"}, Image4566, FastIfAlias},
    {{L"27S9"}, Image27S9, Fast},
    {{L"Lumen"}, ImageQ88F, Unchanged},
    {{L"Q87F", L"4136"}, ImageQ88F, Unchanged},
    {{L"QT"}, ImageQT, Unchanged},
    {{L"Q87R", L"4138", L"4933"}, std::nullopt, Fast},
}};

} // namespace

const SelectionRow* FindSelectionRow(std::wstring_view partNumber) {
    // Unused code slots are empty views, so this guard keeps an empty part number from being
    // compared against them.
    if (partNumber.empty())
        return nullptr;
    for (const SelectionRow& row : Rows) {
        for (std::wstring_view code : row.Codes) {
            if (EqualsIgnoringCase(code, partNumber))
                return &row;
        }
    }
    return nullptr;
}

std::span<const SelectionRow> SelectionTable() {
    return Rows;
}

} // namespace kv
