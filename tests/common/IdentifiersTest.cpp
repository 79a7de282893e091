/*
 * Checks the validators for personal and company identifiers: IsValidIDN with its century coding
 * in the month and its optional birth date output, the bare check digit, foreigners' numbers,
 * social security and company numbers, and integer text. The IDN tests run in a fixture that sets
 * up the regional settings before each test, because the birth date is formatted with the
 * process's short date format.
 */
#include "common/Identifiers.h"

#include "common/FormatSettings.h"

#include <gtest/gtest.h>

namespace {

class Identifiers : public ::testing::Test
{
protected:
    void SetUp() override { InitializeRegionalSettings(); }
    // A fixture member is constructed before SetUp and destroyed after the test body, so its
    // lifetime spans the regional setup and any FormatSettings() changes a test makes.
    TFormatSettingsRestorer fRestore;
};

struct IdnCase
{
    const char* text;
    bool valid;
    // Expected birth date text; empty wherever the number is invalid.
    const char* birthDate;
};

TEST_F(Identifiers, IdnCenturiesMonthsAndCheckDigit)
{
    // For 7545010017 the month field 45 lies in 41-52, so the year is 2000 + 75 and the month 45 -
    // 40 = 5, giving 01.05.2075.
    const IdnCase cases[] = {
        {"7501010010", true, "01.01.1975"},
        {"7545010017", true, "01.05.2075"}, // month +40: the 2000s
        {"7525010012", true, "01.05.1875"}, // month +20: the 1800s
        {"0442291233", true, "29.02.2004"},
        {"9912319992", true, "31.12.1999"},
        {"7565010011", false, ""}, // month 65 is no month in any century
        {"7513010016", false, ""},
        {"7533010016", false, ""}, // 33 - 20 = 13
        {"0002291230", false, ""}, // 1900 was no leap year
        // The edges of each century's month range: 1-12 the 1900s, 21-32 the 1800s, 41-52 the 2000s.
        {"7520011232", false, ""}, // 20 is no month in any century
        {"7521011237", true, "01.01.1875"},
        {"7532311236", true, "31.12.1875"},
        {"7540311234", false, ""}, // 40 and 60 lie in a century's range, but 40 - 20 and 60 - 40 are no months
        {"7541011231", true, "01.01.2075"},
        {"7552311230", true, "31.12.2075"},
        {"7553011238", false, ""},
        {"7560311239", false, ""},
        {"7561011236", false, ""},
        {"9932311234", true, "31.12.1899"}, // the day before 01.01.1900
        {"0052311230", true, "31.12.2000"},
        // 29 February: 1800 and 1900 were no leap years, 2000 was; 1804 was.
        {"0022291234", false, ""},
        {"0042291239", true, "29.02.2000"},
        {"0422291239", true, "29.02.1804"},
        {"7501010011", false, ""}, // wrong check digit
        {"7501010A10", false, ""}, // letter in position 8
        {"750101001", false, ""},
        {"75010100100", false, ""},
        {"", false, ""},
        {"7500010019", false, ""},
        {"7501000011", false, ""},
        {"AB01010010", false, ""},
        {"+501010010", false, ""},
        {"7501 10010", false, ""},
        {"٧٥٠١٠١٠٠١٠", false, ""}, // digits of another script
    };
    for (const IdnCase& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts non-empty, so an invalid number must clear the output rather than leave it
        // untouched.
        QString birth = QStringLiteral("stale");
        EXPECT_EQ(IsValidIDN(QString::fromUtf8(c.text), &birth), c.valid);
        EXPECT_EQ(birth, QString::fromUtf8(c.birthDate));
        // The call without the output argument must give the same verdict.
        EXPECT_EQ(IsValidIDN(QString::fromUtf8(c.text)), c.valid);
    }
}

TEST_F(Identifiers, IdnBirthDateFollowsTheProcessShortDateFormat)
{
    // The '/' in the format is replaced by DateSeparator, so 01.05.2075 comes out as 2075-05-01.
    FormatSettings().ShortDateFormat = QStringLiteral("yyyy/MM/dd");
    FormatSettings().DateSeparator = u'-';
    QString birth;
    ASSERT_TRUE(IsValidIDN(QStringLiteral("7545010017"), &birth));
    EXPECT_EQ(birth, QStringLiteral("2075-05-01"));
}

// Only the first ten characters count: trailing text is ignored, while nine characters or a letter
// among the ten fail.
TEST(CheckSum, UsesTheFirstTenCharacters)
{
    EXPECT_TRUE(CheckSum(QStringLiteral("7501010010")));
    EXPECT_TRUE(CheckSum(QStringLiteral("7501010010xyz")));
    EXPECT_FALSE(CheckSum(QStringLiteral("7501010011")));
    EXPECT_FALSE(CheckSum(QStringLiteral("750101001")));
    EXPECT_FALSE(CheckSum(QStringLiteral("75010100A0")));
    // A weighted sum whose remainder modulo 11 is 10 needs check digit 0 (weight 10 on digit 5).
    EXPECT_TRUE(CheckSum(QStringLiteral("0000100000")));
    EXPECT_FALSE(CheckSum(QStringLiteral("0000100001")));
}

TEST(IdentifierChecks, Lnch)
{
    // 137 ends in 7, which fits the check digit being the weighted sum modulo 10. A wrong length,
    // a letter or empty text fail.
    EXPECT_TRUE(IsValidIDNF(QStringLiteral("0000058997"))); // weighted sum 137 → last digit 7
    EXPECT_FALSE(IsValidIDNF(QStringLiteral("0000058996")));
    EXPECT_FALSE(IsValidIDNF(QStringLiteral("0000058998")));
    EXPECT_TRUE(IsValidIDNF(QStringLiteral("0000000000")));
    EXPECT_FALSE(IsValidIDNF(QStringLiteral("000005899")));
    EXPECT_FALSE(IsValidIDNF(QStringLiteral("00000589970")));
    EXPECT_FALSE(IsValidIDNF(QStringLiteral("00000A8997")));
    EXPECT_FALSE(IsValidIDNF(QString()));
}

TEST(IdentifierChecks, Ssn)
{
    // These cases accept 9 to 11 characters made of digits, capital Latin letters and hyphens.
    // They reject blanks, lower-case letters and Cyrillic letters.
    const std::pair<const char*, bool> cases[] = {
        {"123-45-6789", true}, {"123 45 6789", false}, {"AB1234567", true},  {"ab1234567", false},
        {"12345678", false},   {"123456789", true},    {"1234567890", true}, {"123456789012", false},
        {"ABC-DEF-GH", true},  {"12345678Ж", false},   {"", false},
    };
    for (const auto& [text, valid] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(IsValidSSN(QString::fromUtf8(text)), valid);
    }
}

TEST(IdentifierChecks, UinAndRegNo)
{
    // Surrounding blanks are trimmed; what remains must be 9 or 10 characters, with no blank
    // inside.
    const std::pair<const char*, bool> uins[] = {
        {"123456789", true}, {"1234567890", true},   {"  1234567890  ", true}, {" 123456789\t", true},
        {"12345678", false}, {"12345678901", false}, {"12345678A", false},     {"1234 56789", false},
        {"", false},         {"+123-4567", true}, // each group reads as a signed integer
    };
    for (const auto& [text, valid] : uins) {
        SCOPED_TRACE(text);
        EXPECT_EQ(IsValidUIN(QString::fromUtf8(text)), valid);
    }
    // Exactly ten digits after trimming; the third character of 22O1211234 is the letter O, not
    // zero.
    const std::pair<const char*, bool> regNos[] = {
        {"2201211234", true},  {" 2201211234 ", true}, {"220121123", false}, {"22012112345", false},
        {"22O1211234", false}, {"2201 11234", false},  {"", false},
    };
    for (const auto& [text, valid] : regNos) {
        SCOPED_TRACE(text);
        EXPECT_EQ(IsValidRegNo(QString::fromUtf8(text)), valid);
    }
}

TEST(IdentifierChecks, IntegerStrings)
{
    // Only text that fits a 32-bit signed integer passes: an optional sign and ASCII digits, with
    // no blanks, point, hex prefix or digits of another script.
    const std::pair<const char*, bool> cases[] = {
        {"0", true},           {"-5", true},          {"+5", true},           {"2147483647", true},
        {"-2147483648", true}, {"2147483648", false}, {"-2147483649", false}, {"99999999999999999999", false},
        {"", false},           {"-", false},          {"+", false},           {" 5", false},
        {"5 ", false},         {"1.0", false},        {"0x10", false},        {"١", false},
    };
    for (const auto& [text, valid] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(IsValidIntegerString(QString::fromUtf8(text)), valid);
    }
}

} // namespace
