/*
 * Parses typed numbers leniently. ScanValue reads the leading number of the text, takes a comma as
 * the decimal point, skips blanks between digits, and stops at the first character that does not
 * fit.
 */
#include "common/ScanValue.h"

#include <gtest/gtest.h>
#include <limits>

namespace {

struct ScanCase
{
    const char* text;
    double value;
    int whole;
};

TEST(ScanValue, ReadsTypedNumbersLeniently)
{
    // ScanValueInt drops the fraction toward zero (-3,75 gives -3) and clamps to the int range. An
    // exponent without digits is ignored, and 1e999, out of double range, gives 0.
    const ScanCase cases[] = {
        {"12,5", 12.5, 12},
        {"1 000", 1000, 1000},
        {"12.5 mg", 12.5, 12},
        {"abc", 0, 0},
        {"1.5.3", 1.5, 1},
        {"", 0, 0},
        {"   ", 0, 0},
        {" 42 ", 42, 42},
        {"-3,75", -3.75, -3},
        {"+7", 7, 7},
        {"-", 0, 0},
        {".", 0, 0},
        {".5", 0.5, 0},
        {"1.", 1, 1},
        {"2e3", 2000, 2000},
        {"1e", 1, 1},
        {"5mg10", 5, 5},
        {"1 234,56", 1234.56, 1234},
        {"1,000.5", 1.0, 1}, // the comma turns into the decimal point, the second point stops reading
        {"٣", 0, 0},         // only 0-9 are digits
        {"1e999", 0, 0},
        {"99999999999", 99999999999.0, std::numeric_limits<int>::max()},
        {"-99999999999", -99999999999.0, std::numeric_limits<int>::min()},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_DOUBLE_EQ(ScanValue(QString::fromUtf8(c.text)), c.value);
        EXPECT_EQ(ScanValueInt(QString::fromUtf8(c.text)), c.whole);
    }
}

} // namespace
