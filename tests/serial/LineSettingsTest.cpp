/*
 * The tests check ParseLineSettings, which reads four space-separated key=value fields into a Dcb
 * by position, whatever the keys are called. The cases show the mappings: parity letters N, O, E,
 * M and S in any case give 0 to 4, and an unknown or empty letter gives 0. Stop values 1, 1.5 and
 * 2 give 0, 1 and 2, and 3 gives 0. A baud of -1 wraps to 4294967295, and data=300 gives 44, which
 * is 300 mod 256.
 */
#include "serial/LineSettings.h"

#include <gtest/gtest.h>

namespace kv::test {
namespace {

struct SettingsCase {
    const wchar_t* Text;
    int Result;
    Dcb Expected; // the record after the call, which started as Untouched
};

// None of these values is one that a parsed case expects for baud, parity, size or stop bits, so a
// field the parser skips would show. RtsControl starts at the 1 that every parsed case expects, so
// these cases cannot tell whether the parser sets it.
constexpr Dcb Untouched{1234, 9, 9, 9, 1};

TEST(ParseLineSettings, TakesFourValuesByPosition) {
    const SettingsCase cases[] = {
        {L"baud=9600 parity=N data=8 stop=1", 1, {9600, 0, 8, 0, 1}},
        {L"baud=115200 parity=e data=7 stop=2", 1, {115200, 2, 7, 2, 1}},
        {L"a=4800 b=O c=8 d=1.5", 1, {4800, 1, 8, 1, 1}},
        {L"baud=9600 parity=m data=8 stop=1", 1, {9600, 3, 8, 0, 1}},
        {L"baud=9600 parity=Space data=8 stop=1", 1, {9600, 4, 8, 0, 1}},
        {L"baud=9600 parity=X data=8 stop=1", 1, {9600, 0, 8, 0, 1}},
        {L"baud=9600 parity=N data=8 stop=3", 1, {9600, 0, 8, 0, 1}},
        {L"baud=fast parity=N data=many stop=1", 1, {9600, 0, 8, 0, 1}},
        {L"baud=-1 parity=N data=300 stop=1", 1, {4294967295u, 0, 44, 0, 1}},
        {L"baud=9600 parity=N data=8", 0, Untouched},
        {L"baud=9600 parity=N data=8 stop=1 x=5", 0, Untouched},
        {L"baud=9600 parity=N data=8 stop=1 ", 1, {9600, 0, 8, 0, 1}},
        {L"baud=9600 parity=N data=8 stop=1  ", 0, Untouched},
        {L"", 0, Untouched},
        {L"baud=9600 parity=  data=8 stop=1", 1, {9600, 0, 8, 0, 1}},
    };
    // A failed parse must leave the whole record as it started. Five fields, one trailing space
    // too many, or empty text all fail this way.
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "text \"" << c.Text << "\"");
        Dcb dcb = Untouched;
        EXPECT_EQ(static_cast<int>(ParseLineSettings(c.Text, dcb)), c.Result); // the historic 1 and 0
        EXPECT_EQ(dcb.BaudRate, c.Expected.BaudRate);
        EXPECT_EQ(dcb.Parity, c.Expected.Parity);
        EXPECT_EQ(dcb.ByteSize, c.Expected.ByteSize);
        EXPECT_EQ(dcb.StopBits, c.Expected.StopBits);
        EXPECT_EQ(dcb.RtsControl, c.Expected.RtsControl);
    }
}

// The test checks only the result and the data field after the 300-digit baud, so it holds
// whatever baud the cut value gives.
TEST(ParseLineSettings, LongValuesAreCutAtTheirLimitWithoutHarm) {
    std::wstring text = L"baud=" + std::wstring(300, L'9') + L" parity=N data=8 stop=1";
    Dcb dcb;
    EXPECT_EQ(ParseLineSettings(text, dcb), ParseResult::Parsed);
    EXPECT_EQ(dcb.ByteSize, 8);
}

} // namespace
} // namespace kv::test
