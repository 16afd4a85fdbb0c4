/*
 * Tests SelectionTable, the table of 29 rows that maps receiver part codes to a firmware image and
 * a line speed rule, and FindSelectionRow, which looks a part number up in that table. Codes lists
 * every code with its expected row. The first test checks the table against Codes in both
 * directions, so a code added to or dropped from the table fails it. The second test pins down
 * matching: whole strings, compared without regard to letter case.
 */
#include "update/SelectionTable.h"

#include <gtest/gtest.h>
#include <set>

namespace kv::test {
namespace {

using enum ImageId;
using enum LineSpeedRule;

struct ExpectedCode {
    std::wstring_view Code;
    int Row; // 1-based
    // The image is empty for row 29, whose codes select no image at all.
    std::optional<ImageId> Image;
    LineSpeedRule Speed;
};

const ExpectedCode Codes[] = {
    {L"QT4B", 1, ImageQT4B, Unchanged},    {L"Q31A", 2, ImageQ31A, Unchanged},
    {L"Q31B", 3, ImageQ31B, Unchanged},    {L"4737", 3, ImageQ31B, Unchanged},
    {L"Q31C", 4, ImageQ31C, Unchanged},    {L"2739", 4, ImageQ31C, Unchanged},
    {L"2737", 4, ImageQ31C, Unchanged},    {L"Q52A", 5, ImageQ52A, Unchanged},
    {L"4234", 5, ImageQ52A, Unchanged},    {L"N14A", 6, ImageN14A, Unchanged},
    {L"Q31R", 7, ImageQ52A, Unchanged},    {L"4738", 7, ImageQ52A, Unchanged},
    {L"Q87A", 8, ImageQ87A, Unchanged},    {L"Q87B", 9, ImageQ87B, Unchanged},
    {L"V46D", 10, ImageV46D, Unchanged},   {L"V46", 11, ImageQ87B, Unchanged},
    {L"Q87C", 12, ImageQ87B, Unchanged},   {L"4139", 12, ImageQ87B, Unchanged},
    {L"Q88", 13, ImageQ87B, Unchanged},    {L"Q87G", 14, ImageQ87B, Unchanged},
    {L"4132", 14, ImageQ87B, Unchanged},   {L"Q87D", 15, ImageV46D, Unchanged},
    {L"4130", 15, ImageV46D, Unchanged},   {L"4190", 15, ImageV46D, Unchanged},
    {L"4135", 15, ImageV46D, Unchanged},   {L"Q88F", 16, ImageQ88F, Unchanged},
    {L"4146", 16, ImageQ88F, Unchanged},   {L"Q88D", 17, ImageV46D, Unchanged},
    {L"4140", 17, ImageV46D, Unchanged},   {L"4145", 17, ImageV46D, Unchanged},
    {L"4166", 18, Image4166, FastIfAlias}, {L"4165", 19, Image4166, FastIfAlias},
    {L"4160", 20, Image4160, FastIfAlias}, {L"4866", 21, Image4866, FastIfAlias},
    {L"4865", 22, Image4866, FastIfAlias}, {L"4566", 23, Image4566, FastIfAlias},
    {L"4565", 24, Image4566, FastIfAlias}, {L"27S9", 25, Image27S9, Fast},
    {L"Lumen", 26, ImageQ88F, Unchanged},  {L"Q87F", 27, ImageQ88F, Unchanged},
    {L"4136", 27, ImageQ88F, Unchanged},   {L"QT", 28, ImageQT, Unchanged},
    {L"Q87R", 29, std::nullopt, Fast},     {L"4138", 29, std::nullopt, Fast},
    {L"4933", 29, std::nullopt, Fast},
};

// The row number is the pointer's offset into the table plus one, and 0 when no row matches; Q52A
// sits at index 4 and gives 5.
int RowOf(std::wstring_view partNumber) {
    const SelectionRow* row = FindSelectionRow(partNumber);
    return row ? static_cast<int>(row - SelectionTable().data()) + 1 : 0;
}

TEST(SelectionTableTest, EveryCodeSelectsItsRow) {
    for (const ExpectedCode& expected : Codes) {
        SCOPED_TRACE(std::string(expected.Code.begin(), expected.Code.end()));
        const SelectionRow* row = FindSelectionRow(expected.Code);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(RowOf(expected.Code), expected.Row);
        EXPECT_EQ(row->Image, expected.Image);
        EXPECT_EQ(row->Speed, expected.Speed);
    }
    // ...and the table holds no code beyond these.
    std::set<std::wstring_view> listed;
    for (const ExpectedCode& expected : Codes)
        listed.insert(expected.Code);
    std::size_t codes = 0;
    for (const SelectionRow& row : SelectionTable()) {
        for (std::wstring_view code : row.Codes) {
            // Empty code entries are skipped and not counted.
            if (!code.empty()) {
                ++codes;
                EXPECT_TRUE(listed.count(code)) << std::string(code.begin(), code.end());
            }
        }
    }
    // Each table code must be found in Codes, and the counts must be equal, so a code in the table
    // but not listed, or listed but not in the table, fails here.
    EXPECT_EQ(codes, std::size(Codes));
    EXPECT_EQ(SelectionTable().size(), 29u);
}

TEST(SelectionTableTest, CodesMatchAsWholeStringsWithoutRegardToCase) {
    const struct {
        std::wstring_view PartNumber;
        // Letter case does not matter, but the whole string must match a code: prefixes (Q87,
        // Lume), longer strings (Q88FX), spaces, a trailing NUL inside the view and a full-width Q
        // all find no row. Q88 is a code of its own on row 13, not a prefix match of Q88F.
        int Row; // 0: no row
    } cases[] = {
        {L"q87r", 29},
        {L"Q87r", 29},
        {L"LUMEN", 26},
        {L"lumen", 26},
        {L"qt4b", 1},
        {L"27s9", 25},
        {L"Q88", 13},
        {L"q88", 13},
        {L"Q8", 0},
        {L"Q88FX", 0},
        {L"Q87", 0},
        {L"QT4", 0},
        {L"4166 ", 0},
        {L" 4166", 0},
        {L"41S6", 0},
        {L"ABCD", 0},
        {L"", 0},
        {L"Lume", 0},
        {std::wstring_view(L"Q87R\0", 5), 0},
        {L"Ｑ87R", 0},
    };
    // The part number is narrowed character by character only for the failure message.
    for (const auto& c : cases)
        EXPECT_EQ(RowOf(c.PartNumber), c.Row) << std::string(c.PartNumber.begin(), c.PartNumber.end());
}

} // namespace
} // namespace kv::test
