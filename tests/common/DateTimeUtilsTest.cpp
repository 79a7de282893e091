/*
 * Checks the date and time helpers: ISO 8601 text with and without offsets, UTC to wall-clock
 * conversion, parsing of ISO and short-format dates, Firebird SQL literals, readable and message
 * dates, and day numbers counted from the end of 1899. Tests that touch the process-wide format
 * settings use the fixture. It sets the regional settings before each test and holds a restorer
 * for the length of the test. Some checks need the process to run in the Europe/Sofia zone, and
 * some depend on today's date.
 */
#include "common/DateTimeUtils.h"

#include "common/Errors.h"
#include "common/FormatSettings.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Built once on first call and then shared by every test that needs the zone.
const QTimeZone& Sofia()
{
    static const QTimeZone zone("Europe/Sofia");
    return zone;
}

// Seconds and milliseconds default to zero, so most rows give only hours and minutes.
QDateTime Utc(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

class DateTimeUtils : public ::testing::Test
{
protected:
    void SetUp() override { InitializeRegionalSettings(); }
    // As a member it lives from before SetUp until after each test body.
    TFormatSettingsRestorer fRestore;
};

TEST(Iso8601, TimezoneTexts)
{
    // Minutes become a sign, two-digit hours and two-digit minutes: -330 gives -05:30 and 765
    // gives +12:45. Zero gets a plus sign.
    const std::pair<int, const char*> cases[] = {
        {-330, "-05:30"}, {0, "+00:00"}, {180, "+03:00"}, {45, "+00:45"}, {-60, "-01:00"}, {765, "+12:45"},
    };
    for (const auto& [minutes, text] : cases)
        EXPECT_EQ(ISO8601Timezone(minutes), QString::fromUtf8(text)) << minutes;
}

TEST(Iso8601, DateTimeTexts)
{
    const QDateTime moment(QDate(2023, 11, 5), QTime(7, 8, 9, 10));
    EXPECT_EQ(ISO8601DateTimeToStr(moment), QStringLiteral("2023-11-05T07:08:09.010"));
    // Without an offset there is no zone suffix. Milliseconds always take three digits (10 gives
    // .010), and an invalid date-time gives empty text.
    EXPECT_EQ(ISO8601DateTimeToStr(120, moment), QStringLiteral("2023-11-05T07:08:09.010+02:00"));
    EXPECT_EQ(ISO8601DateTimeToStr(QDateTime()), QString());
}

TEST(Iso8601, SofiaCarriesSummerAndWinterOffsets)
{
    ASSERT_TRUE(Sofia().isValid());
    // The same 12:00 UTC is +180 minutes in July and +120 in January, so it shows as 15:00 and
    // 14:00 on the lines below.
    EXPECT_EQ(UtcOffsetMinutes(Utc(2023, 7, 15, 12, 0), Sofia()), 180);
    EXPECT_EQ(UtcOffsetMinutes(Utc(2023, 1, 15, 12, 0), Sofia()), 120);
    EXPECT_EQ(ISO8601DateTime(Utc(2023, 7, 15, 12, 0), Sofia()), QStringLiteral("2023-07-15T15:00:00.000+03:00"));
    EXPECT_EQ(ISO8601DateTime(Utc(2023, 1, 15, 12, 0), Sofia()), QStringLiteral("2023-01-15T14:00:00.000+02:00"));
}

TEST(Iso8601, CurrentDateTimeCarriesTheLocalOffset)
{
    const QString text = ISO8601DateTime();
    static const QRegularExpression shape(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$)"));
    EXPECT_TRUE(shape.match(text).hasMatch()) << text.toStdString();
    // The expected suffix comes from the machine's current offset, so this check holds in any zone
    // and season.
    const int offset = QDateTime::currentDateTime().offsetFromUtc() / 60;
    EXPECT_TRUE(text.endsWith(ISO8601Timezone(offset))) << text.toStdString();
}

TEST(Iso8601, UniversalToLocalFollowsTheRulesOfThatDate)
{
    // Summer time in Bulgaria ended on 29 October 2023 at 01:00 UTC.
    EXPECT_EQ(UnivDateTime2LocalDateTime(Utc(2023, 10, 29, 0, 30), Sofia()).time(), QTime(3, 30));
    // 00:30 UTC falls before the change (+3, so 03:30) and 01:30 UTC after it (+2, so also 03:30).
    // The same wall time occurs twice and only the offset tells the two apart.
    EXPECT_EQ(UnivDateTime2LocalDateTime(Utc(2023, 10, 29, 1, 30), Sofia()).time(), QTime(3, 30));
    EXPECT_EQ(UnivDateTime2LocalDateTime(Utc(2023, 10, 29, 1, 30), Sofia()).offsetFromUtc(), 7200);
    // The fields of a date without zone are taken as UTC.
    const QDateTime naive(QDate(2023, 7, 15), QTime(12, 0));
    EXPECT_EQ(UnivDateTime2LocalDateTime(naive, Sofia()).time(), QTime(15, 0));
    // Without a zone argument the result still converts back to the same UTC moment, whatever the
    // local zone is.
    EXPECT_EQ(UnivDateTime2LocalDateTime(naive).toUTC(), Utc(2023, 7, 15, 12, 0));
    EXPECT_FALSE(UnivDateTime2LocalDateTime(QDateTime()).isValid());
}

TEST_F(DateTimeUtils, Iso8601ToDateReadsUtcAndIgnoresTheTail)
{
    // A fraction, "Z" or an offset after the seconds is ignored. A space may replace "T", a bare
    // date means midnight, and seconds may be left out.
    const std::pair<const char*, QDateTime> cases[] = {
        {"2023-11-05T10:30:00", Utc(2023, 11, 5, 10, 30)},       {"2023-11-05T10:30:00.123Z", Utc(2023, 11, 5, 10, 30)},
        {"2023-11-05T10:30:00+02:00", Utc(2023, 11, 5, 10, 30)}, // the offset is not looked at
        {"2023-11-05 10:30:59", Utc(2023, 11, 5, 10, 30, 59)},   {"2023-11-05", Utc(2023, 11, 5, 0, 0)},
        {"2023-11-05T10:30", Utc(2023, 11, 5, 10, 30)},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        const QDateTime read = ISO8601ToDate(QString::fromUtf8(text));
        EXPECT_EQ(read.timeSpec(), Qt::LocalTime);
        EXPECT_EQ(read.toUTC(), expected);
    }
}

// The national system's times are UTC; the doctor sees Sofia's wall clock, which jumps at 03:00 on the last Sunday
// of March and falls back at 04:00 on the last Sunday of October.
TEST_F(DateTimeUtils, Iso8601ToDateShowsSofiaWallClockAcrossSummerTimeChanges)
{
    // The expected wall-clock texts hold only in that zone, so the test stops at once anywhere
    // else.
    ASSERT_EQ(QTimeZone::systemTimeZoneId(), QByteArray("Europe/Sofia")) << "the tests run with TZ=Europe/Sofia";
    // 01:00:00 UTC on 31 March 2024 is the first second of summer time (+3, so 04:00). The second
    // before it shows 02:59:59, so no 03:xx time exists that morning.
    const std::pair<const char*, const char*> cases[] = {
        {"2024-03-31T00:59:59", "2024-03-31 02:59:59 +02:00"}, {"2024-03-31T01:00:00", "2024-03-31 04:00:00 +03:00"},
        {"2024-10-27T00:30:00", "2024-10-27 03:30:00 +03:00"}, {"2024-10-27T01:30:00", "2024-10-27 03:30:00 +02:00"},
        {"2024-12-31T22:30:00", "2025-01-01 00:30:00 +02:00"}, // the local date is the next day
    };
    for (const auto& [text, wall] : cases) {
        SCOPED_TRACE(text);
        const QDateTime local = ISO8601ToDate(QString::fromUtf8(text));
        EXPECT_EQ(local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) + ISO8601Timezone(local.offsetFromUtc() / 60),
                  QString::fromUtf8(wall));
        // The ISO reader and the general UTC-to-local conversion must give the same moment.
        EXPECT_EQ(UnivDateTime2LocalDateTime(QDateTime::fromString(QString::fromUtf8(text), Qt::ISODate)), local);
    }
}

TEST_F(DateTimeUtils, Iso8601ToDateRejectsUnreadableTextAndLeavesItsFormatsBehind)
{
    // A date alone or a full time is accepted, but "T10:30Z" is rejected; impossible months, hours
    // and days, dotted dates and any separator other than "T" are rejected too.
    for (const char* text : {"", "abc", "2023-13-05T10:00:00", "2023-11-05T25:00:00", "2023-02-30T00:00:00",
                             "05.11.2023", "2023-11-05T10:30Z", "2023-11-05X10:30:00"}) {
        SCOPED_TRACE(text);
        // The settings are altered before each call, so the checks after the throw show they end
        // at the regional values, not these altered ones.
        FormatSettings().LongDateFormat = QStringLiteral("dddd, d MMMM yyyy");
        FormatSettings().TimeSeparator = u'.';
        EXPECT_THROW(ISO8601ToDate(QString::fromUtf8(text)), EConvertError);
        const TFormatSettings& s = FormatSettings();
        EXPECT_EQ(s.ShortDateFormat, QStringLiteral("dd.MM.yyyy"));
        EXPECT_EQ(s.LongDateFormat, QStringLiteral("dd.MM.yyyy"));
        EXPECT_EQ(s.DateSeparator, u'.');
        EXPECT_EQ(s.TimeSeparator, u':');
        EXPECT_EQ(s.ShortTimeFormat, QStringLiteral("hh:mm"));
        EXPECT_EQ(s.LongTimeFormat, QStringLiteral("hh:mm:ss"));
        EXPECT_EQ(s.DecimalSeparator, u'.');
        EXPECT_EQ(s.ThousandSeparator, u' ');
    }
    try {
        ISO8601ToDate(QStringLiteral("вчера"));
        FAIL();
    } catch (const EConvertError& e) {
        // The error message must carry the rejected text.
        EXPECT_TRUE(e.Message().contains(QStringLiteral("вчера")));
    }
}

TEST_F(DateTimeUtils, FirebirdLiterals)
{
    EXPECT_EQ(FormatFirebirdDateTime(QDate(2023, 11, 5)), QStringLiteral(" '2023-11-05' "));
    // A QDateTime gives only its date, even with a time of 23:59.
    EXPECT_EQ(FormatFirebirdDateTime(QDateTime(QDate(2023, 11, 5), QTime(23, 59))), QStringLiteral(" '2023-11-05' "));
    EXPECT_EQ(FormatFirebirdDateTime(QDate()), QStringLiteral("NULL"));
    EXPECT_EQ(FormatFirebirdDateTime(QDateTime()), QStringLiteral("NULL"));

    // Dotted, ISO and "T" forms give a date-only literal. Only the form with a space keeps the
    // time, padded to seconds and milliseconds. Impossible dates, incomplete dates and text with
    // anything after the date give NULL, so the input never reaches the literal.
    const std::pair<const char*, const char*> texts[] = {
        {"05.11.2023", " '2023-11-05' "},
        {"2023-11-05", " '2023-11-05' "},
        {"5.11.23", " '2023-11-05' "},
        {"2023-11-05T10:30:00", " '2023-11-05' "},
        {"2023-11-05 10:30", " '2023-11-05 10:30:00.000' "},
        {"2023-1-5", " '2023-01-05' "},
        {"", "NULL"},
        {"garbage", "NULL"},
        {"31.02.2023", "NULL"},
        {"2023-02-31", "NULL"},
        {"11-05", "NULL"},
        {"-5", "NULL"},
        {"no-date", "NULL"},
        {"2023-11-05' OR 1=1 --", "NULL"},
        {"x'); delete from recipes; --", "NULL"},
    };
    for (const auto& [text, literal] : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(FormatFirebirdDateTime(QString::fromUtf8(text)), QString::fromUtf8(literal));
    }
    // A "T" means an ISO date-time: anything else there is a conversion error, never a literal.
    EXPECT_THROW(FormatFirebirdDateTime(QStringLiteral("Tuesday")), EConvertError);
    // It differs from the lowercase row only by the capital "T" in "DELETE", which sends it down
    // the ISO path and so to an error.
    EXPECT_THROW(FormatFirebirdDateTime(QStringLiteral("x'); DELETE FROM recipes; --")), EConvertError);
}

TEST_F(DateTimeUtils, ReadableAndMessageDates)
{
    const QDate date(2023, 11, 5);
    // Readable dates are dd.MM.yyyy and message dates yyyy-MM-dd. Both drop any time and give
    // empty text for an invalid date.
    EXPECT_EQ(FormatReadableDateTime(date), QStringLiteral("05.11.2023"));
    EXPECT_EQ(FormatReadableDateTime(QDateTime(date, QTime(12, 0))), QStringLiteral("05.11.2023"));
    EXPECT_EQ(FormatReadableDateTime(QDate()), QString());
    EXPECT_EQ(FormatMavuDateTime(date), QStringLiteral("2023-11-05"));
    EXPECT_EQ(FormatMavuDateTime(QDateTime(date, QTime(0, 0))), QStringLiteral("2023-11-05"));
    EXPECT_EQ(FormatMavuDateTime(QDate()), QString());

    // The text is read with the given format and separator and written in the readable form. The
    // checks after it show the process format is back to the dotted one.
    EXPECT_EQ(FormatToReadableDateTime(QStringLiteral("yyyy/MM/dd"), u'/', date), QStringLiteral("05.11.2023"));
    EXPECT_EQ(FormatSettings().ShortDateFormat, QStringLiteral("dd.MM.yyyy"));
    EXPECT_EQ(FormatSettings().DateSeparator, u'.');
}

TEST_F(DateTimeUtils, ReadingDatesInTheShortFormat)
{
    const int thisYear = QDate::currentDate().year();
    // Only the first ten characters are read: "5 . 11.2023" is cut to "5 . 11.202", giving year
    // 202, and "05.11.20234" to "05.11.2023". A three-digit year such as "023" is kept as written,
    // and a date without a year takes the current one.
    const std::pair<const char*, QDate> cases[] = {
        {"05.11.2023", QDate(2023, 11, 5)},
        {"5.11.2023", QDate(2023, 11, 5)},
        {"5 .11.2023", QDate(2023, 11, 5)},
        {"5 . 11.2023", QDate(202, 11, 5)},       // the tenth character ends the year
        {"05.11.2023 10:30", QDate(2023, 11, 5)}, // only the first 10 characters count
        {"05.11.2023xyz", QDate(2023, 11, 5)},
        {"5.11", QDate(thisYear, 11, 5)},
        {"31.02.2023", QDate()},
        {"05/11/2023", QDate()},
        {"2023-11-05", QDate()},
        {"5.11.2023.1", QDate()},
        {"", QDate()},
        {"абв", QDate()},
        {"05.11.20234", QDate(2023, 11, 5)},
        {"05.11.023", QDate(23, 11, 5)},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(StrToDate(QString::fromUtf8(text)), expected);
        // TryStrToDate gives a value exactly when StrToDate gives a valid date, and the two values
        // match.
        const std::optional<QDate> tried = TryStrToDate(QString::fromUtf8(text));
        EXPECT_EQ(tried.has_value(), expected.isValid());
        if (tried) {
            EXPECT_EQ(*tried, expected);
        }
    }
}

// The current year and the year 50 years back keep their century; 51 years back is moved forward
// 100. Read in 2025, "75" gives 1975 but "74" gives 2074.
TEST_F(DateTimeUtils, TwoDigitYearsStayWithinFiftyYearsOfToday)
{
    const int thisYear = QDate::currentDate().year();
    const int yy = thisYear % 100;
    const QString now = QStringLiteral("01.01.%1").arg(yy, 2, 10, QChar(u'0'));
    EXPECT_EQ(StrToDate(now).year(), thisYear);
    const int pastYear = thisYear - 50;
    const QString past = QStringLiteral("01.01.%1").arg(pastYear % 100, 2, 10, QChar(u'0'));
    EXPECT_EQ(StrToDate(past).year(), pastYear);
    const int beyond = thisYear - 51;
    const QString wrapped = QStringLiteral("01.01.%1").arg(beyond % 100, 2, 10, QChar(u'0'));
    EXPECT_EQ(StrToDate(wrapped).year(), beyond + 100);
}

TEST_F(DateTimeUtils, StrToDateWithAGivenFormatRestoresTheProcessFormat)
{
    EXPECT_EQ(StrToDate(QStringLiteral("2023-11-05"), QStringLiteral("yyyy-MM-dd"), u'-'), QDate(2023, 11, 5));
    EXPECT_EQ(StrToDate(QStringLiteral("11/05/2023"), QStringLiteral("MM/dd/yyyy"), u'/'), QDate(2023, 11, 5));
    // Dotted text read with an ISO format fails rather than falling back to the process format.
    EXPECT_EQ(StrToDate(QStringLiteral("05.11.2023"), QStringLiteral("yyyy-MM-dd"), u'-'), QDate());
    EXPECT_EQ(FormatSettings().ShortDateFormat, QStringLiteral("dd.MM.yyyy"));
    EXPECT_EQ(FormatSettings().DateSeparator, u'.');
}

TEST(OADate, DaysSinceTheEndOf1899)
{
    const QDateTime afternoon(QDate(2023, 11, 5), QTime(18, 0));
    // 5 November 2023 is day 45235 after 30 December 1899, and 18:00 adds 0.75 of a day.
    EXPECT_DOUBLE_EQ(DateTimeToOADate(afternoon), 45235.75);
    EXPECT_EQ(OADateToDateTime(45235.75), afternoon);
    EXPECT_EQ(OADateToDateTime(2.5), QDateTime(QDate(1900, 1, 1), QTime(12, 0)));
    // Before the epoch the fraction is still the time of day.
    EXPECT_EQ(OADateToDateTime(-1.25), QDateTime(QDate(1899, 12, 29), QTime(6, 0)));
    // The whole part -1 gives 29 December and the fraction 0.25 gives 06:00, not 1.25 days before
    // the epoch.
    EXPECT_DOUBLE_EQ(DateTimeToOADate(QDateTime(QDate(1899, 12, 29), QTime(6, 0))), -1.25);

    // Zero means no date in both directions: an invalid date gives 0.0 and 0.0 reads back as
    // invalid. NaN and infinity are invalid too.
    EXPECT_EQ(DateTimeToOADate(QDateTime()), 0.0);
    EXPECT_FALSE(OADateToDateTime(0.0).isValid());
    EXPECT_FALSE(OADateToDateTime(std::numeric_limits<double>::quiet_NaN()).isValid());
    EXPECT_FALSE(OADateToDateTime(std::numeric_limits<double>::infinity()).isValid());

    const QDateTime precise(QDate(2024, 2, 29), QTime(13, 14, 15, 678));
    // Milliseconds survive the round trip through a double.
    EXPECT_EQ(OADateToDateTime(DateTimeToOADate(precise)), precise);
    // Just short of midnight rounds to the next day.
    EXPECT_EQ(OADateToDateTime(45235.9999999999), QDateTime(QDate(2023, 11, 6), QTime(0, 0)));
    // Below zero the same rounding applies: -1.9999999999 reaches the epoch day at midnight.
    EXPECT_EQ(OADateToDateTime(-1.9999999999), QDateTime(QDate(1899, 12, 30), QTime(0, 0)));
}

} // namespace
