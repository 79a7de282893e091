/*
 * Pins the text helpers' behaviour by example. It covers exact-match code lookup, removal of
 * single characters, case-sensitive list search, splitting a place description into its parts, and
 * a twelve-digit machine id that stays the same between calls and is derived deterministically
 * from the machine text.
 */
#include "common/TextUtils.h"

#include "common/MachineId.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

TEST(TextUtils, SpecialityAsSender)
{
    // Only an exact match of a listed code yields "2".
    for (const char* code : {"1080", "2080", "2062", "2087", "3088", "2130", "2136", "2127", "2129"})
        EXPECT_EQ(InterpretSpecialityAsSender(QString::fromUtf8(code)), QStringLiteral("2")) << code;
    // Everything else yields "1": the empty string, padded codes, a longer code, and neighbours of
    // listed codes such as 2135 and 2128. So the match is neither trimmed, nor by prefix, nor by
    // range.
    for (const char* code : {"1001", "", "2080 ", " 2080", "2135", "2128", "20800"})
        EXPECT_EQ(InterpretSpecialityAsSender(QString::fromUtf8(code)), QStringLiteral("1")) << code;
}

TEST(TextUtils, StripChars)
{
    const QStringList separators = {QStringLiteral("-"), QStringLiteral(" "), QStringLiteral("/")};
    EXPECT_EQ(StripChars(QStringLiteral("12-34 56/78"), separators), QStringLiteral("12345678"));
    // Removal works on Cyrillic text too: the dash and every "о" go, leaving "Сфияград".
    EXPECT_EQ(StripChars(QStringLiteral("София-град"), {QStringLiteral("-"), QStringLiteral("о")}),
              QStringLiteral("Сфияград"));
    EXPECT_EQ(StripChars(QStringLiteral("abc"), {}), QStringLiteral("abc"));
    EXPECT_EQ(StripChars(QString(), separators), QString());
    // Entries are single characters: a longer entry matches nothing.
    EXPECT_EQ(StripChars(QStringLiteral("abab"), {QStringLiteral("ab"), QString()}), QStringLiteral("abab"));
}

TEST(TextUtils, IndexWithCase)
{
    const QStringList list = {QStringLiteral("Мъж"), QStringLiteral("жена"), QStringLiteral("abc"),
                              QStringLiteral("жена")};
    // Both searches are case-sensitive and match whole strings. "мъж" and "ABC" miss, "ab" is no
    // prefix match, an empty list gives -1, and the duplicate "жена" gives its first index, 1.
    EXPECT_EQ(IndexText(QStringLiteral("жена"), list), 1);
    EXPECT_EQ(AnsiIndexStr(QStringLiteral("abc"), list), 2);
    EXPECT_EQ(AnsiIndexStr(QStringLiteral("Мъж"), list), 0);
    EXPECT_EQ(AnsiIndexStr(QStringLiteral("мъж"), list), -1);
    EXPECT_EQ(IndexText(QStringLiteral("ABC"), list), -1);
    EXPECT_EQ(IndexText(QStringLiteral("ab"), list), -1);
    EXPECT_EQ(IndexText(QStringLiteral("x"), {}), -1);
}

TEST(TextUtils, EkatteFromText)
{
    struct Case
    {
        const char* text;
        const char* place;
        const char* municipality;
        const char* area;
    };
    // Parts are split at commas, trimmed, and taken in order as place, municipality and area.
    // Missing parts stay empty, and a fourth part ("d") is dropped.
    const Case cases[] = {
        {"гр. Карлово, общ. Карлово, обл. Пловдив", "гр. Карлово", "общ. Карлово", "обл. Пловдив"},
        {"с. Ягода,  общ. Мъглиж", "с. Ягода", "общ. Мъглиж", ""},
        {"София", "София", "", ""},
        {"", "", "", ""},
        {"a, b, c, d", "a", "b", "c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const TEkatteShortInfo info = TEkatteShortInfo::FromText(QString::fromUtf8(c.text));
        // The whole input is kept unchanged as the name, double spaces included.
        EXPECT_EQ(info.fName, QString::fromUtf8(c.text));
        EXPECT_EQ(info.PopulatePlace, QString::fromUtf8(c.place));
        EXPECT_EQ(info.Municipality, QString::fromUtf8(c.municipality));
        EXPECT_EQ(info.Area, QString::fromUtf8(c.area));
        EXPECT_TRUE(info.Ekatte.isEmpty());
    }
}

TEST(MachineId, TwelveStableDigits)
{
    static const QRegularExpression twelveDigits(QStringLiteral("^[0-9]{12}$"));
    const QString id = GetUniqueID();
    EXPECT_TRUE(twelveDigits.match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ(GetUniqueID(), id);

    // Fixed expectations pin the derivation, so the id a machine reports cannot drift. Different
    // texts give different ids, and empty input still yields twelve digits.
    EXPECT_EQ(UniqueIDFromMachineText("abc"), QStringLiteral("500253700074"));
    EXPECT_EQ(UniqueIDFromMachineText("0123456789abcdef0123456789abcdef"), QStringLiteral("999261404022"));
    EXPECT_NE(UniqueIDFromMachineText("machine-a"), UniqueIDFromMachineText("machine-b"));
    EXPECT_TRUE(twelveDigits.match(UniqueIDFromMachineText(QByteArray())).hasMatch());
}

} // namespace
