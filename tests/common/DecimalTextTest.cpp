/*
 * Tests the conversion of doubles to text. DecimalText gives the shortest plain decimal that reads
 * back to the same value, with a point whatever the default locale. PrintedNumberText and
 * PrintedIntegerText give the printed form, with a decimal comma and grouped digits. Table cases
 * pin the exact text for edge values, and a randomised run checks round trips over the whole
 * exponent range.
 */
#include "common/DecimalText.h"

#include <QLocale>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace {

// Every case expects no exponent and no trailing zeros; negative zero loses its sign, and NaN or
// either infinity gives empty text. 0.1 + 0.2 is a double just above 0.3, so the shortest text
// that reads back to it needs seventeen significant digits.
TEST(DecimalText, PlainShortestDecimals)
{
    struct Case
    {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0.5, "0.5"},
        {2, "2"},
        {0.25, "0.25"},
        {100000, "100000"},
        {1000000, "1000000"},
        {0.0001, "0.0001"},
        {12.75, "12.75"},
        {0, "0"},
        {-0.0, "0"},
        {-1, "-1"},
        {-0.5, "-0.5"},
        {-1250000, "-1250000"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e-7, "0.0000001"},
        {1e21, "1000000000000000000000"},
        {123456.789, "123456.789"},
        {9007199254740992.0, "9007199254740992"},
        {std::numeric_limits<double>::quiet_NaN(), ""},
        {std::numeric_limits<double>::infinity(), ""},
        {-std::numeric_limits<double>::infinity(), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecimalText(c.value).toStdString(), c.text) << c.value;
}

// Paper: a decimal comma, and narrow no-break spaces between groups of three digits from five digits on.
TEST(DecimalText, PrintedNumbersInBulgarianForm)
{
    struct Case
    {
        double value;
        const char* text; // '_' stands for the group separator
    };
    // Four integer digits stay ungrouped (1000, 9999,25). From 12500 on, the digits are split in
    // threes from the right, and a negative value keeps its sign before the first group.
    const Case cases[] = {
        {0.5, "0,5"},
        {2, "2"},
        {1000, "1000"},
        {9999.25, "9999,25"},
        {12500, "12_500"},
        {100000, "100_000"},
        {1000000, "1_000_000"},
        {-1250000.75, "-1_250_000,75"},
        {0.0001, "0,0001"},
        {-0.0, "0"},
        {std::numeric_limits<double>::quiet_NaN(), ""},
    };
    for (const Case& c : cases) {
        const QString expected = QString::fromUtf8(c.text).replace(u'_', QChar(kPrintedGroupSeparator));
        EXPECT_EQ(PrintedNumberText(c.value), expected) << c.value;
    }
    EXPECT_EQ(PrintedIntegerText(1000000), QStringLiteral("1\u202F000\u202F000"));
    EXPECT_EQ(PrintedIntegerText(-45000), QStringLiteral("-45\u202F000"));
    EXPECT_EQ(PrintedIntegerText(3), QStringLiteral("3"));
}

TEST(DecimalText, RegionalSettingsDoNotChangeTheText)
{
    // The default locale is saved first and set back at the end; EXPECT failures do not stop the
    // test, so the restore still runs.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(DecimalText(1234.5), QStringLiteral("1234.5"));
    QLocale::setDefault(QLocale(QLocale::Bulgarian, QLocale::Bulgaria));
    EXPECT_EQ(DecimalText(1234.5), QStringLiteral("1234.5"));
    QLocale::setDefault(saved);
}

// Whatever the magnitude, the text reads back to the same value and is a plain decimal without redundant zeros.
TEST(DecimalText, EveryFiniteValueReadsBackExactly)
{
    // A fixed seed makes every run draw the same 5000 values.
    std::mt19937_64 random(20240310);
    // Exponents down to -320 reach subnormal doubles; large mantissas at 10^308 overflow to
    // infinity and are skipped below.
    std::uniform_int_distribution<int> exponent(-320, 308);
    std::uniform_real_distribution<double> mantissa(-10, 10);
    for (int i = 0; i < 5000; ++i) {
        const double v = mantissa(random) * std::pow(10.0, exponent(random));
        if (!std::isfinite(v))
            continue;
        const QString text = DecimalText(v);
        bool ok = false;
        // The C locale reads a point as the decimal separator, so the exact comparison tests the
        // round trip and not the locale.
        EXPECT_EQ(QLocale::c().toDouble(text, &ok), v) << text.toStdString();
        EXPECT_TRUE(ok) << text.toStdString();
        EXPECT_FALSE(text.contains(u'e') || text.contains(u'E')) << text.toStdString();
        // Whole numbers may end in 0, so trailing zeros are checked only after a point.
        if (text.contains(u'.')) {
            EXPECT_FALSE(text.endsWith(u'0') || text.endsWith(u'.')) << text.toStdString();
        }
    }
}

} // namespace
