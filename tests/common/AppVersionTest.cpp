/*
 * Checks the version type's text parsing and printing, its comparisons, its packing into 32 bits
 * and the version the build reports. Text is read as an optional capital "P" patch mark, then a
 * major and a minor number. Printing pads the minor to at least two digits and puts the mark back.
 * The patch mark is kept in text form but ignored by comparisons and dropped by the 32-bit form.
 */
#include "common/AppVersion.h"

#include <gtest/gtest.h>

namespace {

struct VersionText
{
    const char* text;
    uint16_t major;
    uint16_t minor;
    bool patch;
    const char* shown;
};

TEST(AppVersion, ReadsAndWritesTextForms)
{
    // Surrounding spaces are ignored, a missing minor is 0 and an unreadable part becomes 0 while
    // the other part is still read ("p2.05" gives 0.05). A major above 65535 is held at 65535
    // rather than wrapped, and a minor of 123 prints in full.
    const VersionText cases[] = {
        {"2.0", 2, 0, false, "2.00"},      {"P2.05", 2, 5, true, "P2.05"},
        {"  2.03 ", 2, 3, false, "2.03"},  {"2.10", 2, 10, false, "2.10"},
        {"3", 3, 0, false, "3.00"},        {"", 0, 0, false, "0.00"},
        {"P", 0, 0, true, "P0.00"},        {"x.y", 0, 0, false, "0.00"},
        {"p2.05", 0, 5, false, "0.05"}, // only a capital P marks a patch build
        {"2.123", 2, 123, false, "2.123"}, {"99999.1", 65535, 1, false, "65535.01"},
    };
    for (const VersionText& c : cases) {
        SCOPED_TRACE(c.text);
        const TAppVersion v = TAppVersion::FromString(QString::fromUtf8(c.text));
        EXPECT_EQ(v.fMajor, c.major);
        EXPECT_EQ(v.fMinor, c.minor);
        EXPECT_EQ(v.fPatchVersion, c.patch);
        EXPECT_EQ(v.ToString(), QString::fromUtf8(c.shown));
    }
}

TEST(AppVersion, ComparisonsIgnoreThePatchMark)
{
    const auto v = [](const char* t) { return TAppVersion::FromString(QString::fromUtf8(t)); };
    EXPECT_TRUE(v("P2.05") <= v("2.05"));
    EXPECT_TRUE(v("P2.05") >= v("2.05"));
    EXPECT_TRUE(v("P2.05") == v("2.05"));
    EXPECT_FALSE(v("P2.05") != v("2.05"));
    EXPECT_TRUE(v("3.00") > v("2.05"));
    EXPECT_TRUE(v("1.50") < v("2.03"));
    EXPECT_TRUE(v("2.10") < v("3.05"));
    EXPECT_TRUE(v("2.10") > v("2.09"));
    EXPECT_FALSE(v("2.03") < v("2.03"));
    EXPECT_TRUE(v("2.04") != v("2.03"));
}

TEST(AppVersion, RoundTripsThroughA32BitValue)
{
    const TAppVersion patch(7, 42, true);
    // The major goes in the high 16 bits and the minor in the low 16 bits (42 = 0x2A). No bit
    // carries the patch mark, so the value read back has none.
    EXPECT_EQ(patch.ToUInt32(), 0x0007002Au);
    const TAppVersion back = TAppVersion::FromUInt32(patch.ToUInt32());
    EXPECT_EQ(back.fMajor, 7);
    EXPECT_EQ(back.fMinor, 42);
    EXPECT_FALSE(back.fPatchVersion);
    EXPECT_EQ(TAppVersion::FromUInt32(0xFFFF0001u).ToString(), QStringLiteral("65535.01"));
}

TEST(AppVersion, ReadAppVersionIsTheProjectVersion)
{
    const TAppVersion v = ReadAppVersion();
    // The expected text must follow the project's version number whenever it changes.
    EXPECT_EQ(v.ToString(), QStringLiteral("2.03"));
    EXPECT_FALSE(v.fPatchVersion);
}

TEST(AppVersion, ConstructsFromText)
{
    const TAppVersion v(QStringLiteral("P3.07"));
    EXPECT_EQ(v.fMajor, 3);
    EXPECT_EQ(v.fMinor, 7);
    EXPECT_TRUE(v.fPatchVersion);
}

} // namespace
