/*
 * Formats dates for ISO 8601 headers, SQL texts, printouts and OLE Automation day numbers, and
 * reads typed or ISO texts with TDateTimeScanner, which walks a text field by field using the
 * separators and date order of a TFormatSettings. Readers hand it either the live settings,
 * switched for the call under a TFormatSettingsRestorer, or a private ISO copy; ISO8601ToDate
 * instead writes into the live settings and leaves fixed values behind.
 */
#include "common/DateTimeUtils.h"

#include "common/Errors.h"
#include "common/FormatSettings.h"

#include <cmath>
#include <cstdlib>

namespace {

constexpr qint64 kMsecsPerDay = 86'400'000;
// A two-digit year lands in the hundred years that start this many years before the current year.
constexpr int kTwoDigitYearWindow = 50;

bool IsDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// A reader of date and time texts in the manner of the settings: fields are numbers with separators
// between them, blanks are allowed around them.
class TDateTimeScanner
{
public:
    // Holds references only, so the text and settings must outlive the scanner; each use here
    // builds it as a temporary within one expression.
    TDateTimeScanner(const QString& text, const TFormatSettings& settings) : fText(text), fSettings(settings) {}

    // A date alone gives midnight; once anything follows the date, a time with at least hours and
    // minutes must follow and end the text, or the whole read fails.
    std::optional<QDateTime> ReadDateTime()
    {
        const std::optional<QDate> date = ReadDate();
        if (!date)
            return std::nullopt;
        SkipBlanks();
        if (AtEnd())
            return QDateTime(*date, QTime(0, 0));
        const std::optional<QTime> time = ReadTime();
        SkipBlanks();
        if (!time || !AtEnd())
            return std::nullopt;
        return QDateTime(*date, *time);
    }

    std::optional<QDate> ReadWholeDate()
    {
        const std::optional<QDate> date = ReadDate();
        SkipBlanks();
        if (!date || !AtEnd())
            return std::nullopt;
        return date;
    }

private:
    enum class Order
    {
        DMY,
        MDY,
        YMD
    };

    // The first of the letters d, m or y in the short date format decides the order, e.g.
    // "MM/dd/yy" gives MDY; a format with none of them reads as day-month-year.
    Order DateOrder() const
    {
        for (const QChar c : fSettings.ShortDateFormat) {
            const QChar l = c.toLower();
            if (l == u'd')
                return Order::DMY;
            if (l == u'm')
                return Order::MDY;
            if (l == u'y')
                return Order::YMD;
        }
        return Order::DMY;
    }

    bool AtEnd() const { return fPos >= fText.size(); }

    void SkipBlanks()
    {
        while (!AtEnd() && fText[fPos] == u' ')
            ++fPos;
    }

    bool ReadChar(QChar c)
    {
        SkipBlanks();
        if (AtEnd() || fText[fPos] != c)
            return false;
        ++fPos;
        return true;
    }

    // Up to four digits; digits gets how many were read.
    bool ReadNumber(int& value, int& digits)
    {
        SkipBlanks();
        value = 0;
        digits = 0;
        while (!AtEnd() && IsDigit(fText[fPos])) {
            // A fifth digit fails the read instead of ending the field, so "12345" is no field at
            // all.
            if (++digits > 4)
                return false;
            value = value * 10 + (fText[fPos].unicode() - u'0');
            ++fPos;
        }
        return digits > 0;
    }

    std::optional<QDate> ReadDate()
    {
        int n1 = 0, n2 = 0, n3 = 0, l1 = 0, l2 = 0, l3 = 0;
        if (!ReadNumber(n1, l1) || !ReadChar(fSettings.DateSeparator) || !ReadNumber(n2, l2))
            return std::nullopt;
        const int currentYear = QDate::currentDate().year();
        // The position after month and day is kept so that, when no year follows, whatever the
        // year attempt consumed is given back for a time to read.
        const qsizetype afterTwo = fPos;
        const bool haveYear = ReadChar(fSettings.DateSeparator) && ReadNumber(n3, l3);
        int y = currentYear, m = 0, d = 0, yearDigits = 4;
        if (!haveYear) {
            fPos = afterTwo;
            // Without a year both MDY and YMD read the two fields as month then day, and the year
            // is the current one: "3.12" in day-month order is 3 December.
            switch (DateOrder()) {
            case Order::DMY:
                d = n1, m = n2;
                break;
            case Order::MDY:
            case Order::YMD:
                m = n1, d = n2;
                break;
            }
        } else {
            switch (DateOrder()) {
            case Order::DMY:
                d = n1, m = n2, y = n3, yearDigits = l3;
                break;
            case Order::MDY:
                m = n1, d = n2, y = n3, yearDigits = l3;
                break;
            case Order::YMD:
                y = n1, m = n2, d = n3, yearDigits = l1;
                break;
            }
            // Only a year written with one or two digits is windowed, so "0075" stays year 75.
            // With a current year of 2040 the base is 1990: "95" gives 1995, and "30" gives 1930,
            // which is below the base and becomes 2030.
            if (y <= 99 && yearDigits <= 2) {
                const int centuryBase = currentYear - kTwoDigitYearWindow;
                y += centuryBase / 100 * 100;
                if (y < centuryBase)
                    y += 100;
            }
        }
        const QDate date(y, m, d);
        if (!date.isValid())
            return std::nullopt;
        return date;
    }

    std::optional<QTime> ReadTime()
    {
        int h = 0, m = 0, s = 0, ms = 0, digits = 0;
        if (!ReadNumber(h, digits) || !ReadChar(fSettings.TimeSeparator) || !ReadNumber(m, digits))
            return std::nullopt;
        // Seconds are optional; the digits after the decimal separator are taken as a whole count
        // of milliseconds, which QTime accepts only up to 999.
        if (ReadChar(fSettings.TimeSeparator)) {
            if (!ReadNumber(s, digits))
                return std::nullopt;
            if (ReadChar(fSettings.DecimalSeparator) && !ReadNumber(ms, digits))
                return std::nullopt;
        }
        const QTime time(h, m, s, ms);
        if (!time.isValid())
            return std::nullopt;
        return time;
    }

    const QString& fText;
    const TFormatSettings& fSettings;
    qsizetype fPos = 0;
};

// A copy of the live settings with ISO separators and year-month-day order; LongDateFormat and
// ThousandSeparator keep their live values.
TFormatSettings IsoReadingSettings()
{
    TFormatSettings s = FormatSettings();
    s.ShortDateFormat = QStringLiteral("yyyy-MM-dd");
    s.DateSeparator = u'-';
    s.TimeSeparator = u':';
    s.ShortTimeFormat = QStringLiteral("hh:mm");
    s.LongTimeFormat = QStringLiteral("hh:mm:ss");
    s.DecimalSeparator = u'.';
    return s;
}

QString SqlDateLiteral(const QString& text)
{
    return QStringLiteral(" '%1' ").arg(text);
}

} // namespace

QString ISO8601DateTimeToStr(const QDateTime& date)
{
    if (!date.isValid())
        return {};
    return date.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
}

QString ISO8601Timezone(int minutes)
{
    // The sign is written apart from the magnitude, so -90 gives "-01:30" and not a negative hours
    // field.
    const int magnitude = std::abs(minutes);
    return QStringLiteral("%1%2:%3")
        .arg(minutes < 0 ? QStringLiteral("-") : QStringLiteral("+"))
        .arg(magnitude / 60, 2, 10, QChar(u'0'))
        .arg(magnitude % 60, 2, 10, QChar(u'0'));
}

QString ISO8601DateTimeToStr(int offsetMinutes, const QDateTime& date)
{
    return ISO8601DateTimeToStr(date) + ISO8601Timezone(offsetMinutes);
}

int UtcOffsetMinutes(const QDateTime& moment, const QTimeZone& zone)
{
    return moment.toTimeZone(zone).offsetFromUtc() / 60;
}

QString ISO8601DateTime()
{
    const QDateTime now = QDateTime::currentDateTime();
    return ISO8601DateTimeToStr(now.offsetFromUtc() / 60, now);
}

QString ISO8601DateTime(const QDateTime& moment, const QTimeZone& zone)
{
    const QDateTime there = moment.toTimeZone(zone);
    return ISO8601DateTimeToStr(there.offsetFromUtc() / 60, there);
}

QDateTime ISO8601ToDate(const QString& text)
{
    // Unlike the other readers, this one writes the ISO settings into the live ones and does not
    // restore them; the values set after the read are what remains.
    TFormatSettings& live = FormatSettings();
    live = IsoReadingSettings();
    // Only "yyyy-MM-ddTHH:mm:ss" is kept, and the T becomes a blank, which the scanner skips
    // between date and time; a fraction or zone after it is cut off.
    QString head = text.left(19);
    head.replace(u'T', u' ');
    const std::optional<QDateTime> read = TDateTimeScanner(head, live).ReadDateTime();

    // The reading leaves these behind, whatever the outcome.
    live.ShortDateFormat = QStringLiteral("dd.MM.yyyy");
    live.LongDateFormat = QStringLiteral("dd.MM.yyyy");
    live.DateSeparator = u'.';
    live.TimeSeparator = u':';
    live.ShortTimeFormat = QStringLiteral("hh:mm");
    live.LongTimeFormat = QStringLiteral("hh:mm:ss");
    live.DecimalSeparator = u'.';

    if (!read)
        throw EConvertError(QStringLiteral("„%1“ не е валидна дата и час").arg(text));
    return UnivDateTime2LocalDateTime(*read);
}

QDateTime UnivDateTime2LocalDateTime(const QDateTime& utc)
{
    if (!utc.isValid())
        return {};
    // Rebuilding with Qt::UTC ignores the input's own time spec: its date and time fields are
    // taken as UTC, whatever zone it carried.
    return QDateTime(utc.date(), utc.time(), Qt::UTC).toLocalTime();
}

QDateTime UnivDateTime2LocalDateTime(const QDateTime& utc, const QTimeZone& zone)
{
    if (!utc.isValid())
        return {};
    return QDateTime(utc.date(), utc.time(), Qt::UTC).toTimeZone(zone);
}

QString FormatFirebirdDateTime(const QDate& date)
{
    if (!date.isValid())
        return QStringLiteral("NULL");
    return SqlDateLiteral(date.toString(QStringLiteral("yyyy-MM-dd")));
}

QString FormatFirebirdDateTime(const QDateTime& date)
{
    return FormatFirebirdDateTime(date.date());
}

QString FormatFirebirdDateTime(const QString& text)
{
    if (text.isEmpty())
        return QStringLiteral("NULL");
    if (text.contains(u'T'))
        return FormatFirebirdDateTime(ISO8601ToDate(text));
    // Without a dash the text is read in the live short date format, e.g. "05.01.2024" under
    // "dd.MM.yyyy".
    if (!text.contains(u'-'))
        return FormatFirebirdDateTime(StrToDate(text));
    // Only a real year-month-day date (with an optional time) may become part of a statement, and it goes in
    // written by us, not as typed.
    const QString trimmed = text.trimmed();
    const TFormatSettings ymd = IsoReadingSettings();
    const std::optional<QDateTime> read = TDateTimeScanner(trimmed, ymd).ReadDateTime();
    // Two dashes are required because the scanner also accepts a yearless "1-5"; the quoted text
    // is rebuilt from the date read, so "2024-1-5" becomes " '2024-01-05' ".
    if (!read || trimmed.count(u'-') < 2)
        return QStringLiteral("NULL");
    if (!trimmed.contains(u':'))
        return SqlDateLiteral(read->toString(QStringLiteral("yyyy-MM-dd")));
    return SqlDateLiteral(read->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
}

QString FormatReadableDateTime(const QDate& date)
{
    if (!date.isValid())
        return {};
    return date.toString(QStringLiteral("dd.MM.yyyy"));
}

QString FormatReadableDateTime(const QDateTime& date)
{
    return FormatReadableDateTime(date.date());
}

QString FormatToReadableDateTime(const QString& shortFormat, QChar separator, const QDate& date)
{
    const TFormatSettingsRestorer restore;
    FormatSettings().ShortDateFormat = shortFormat;
    FormatSettings().DateSeparator = separator;
    return FormatReadableDateTime(date);
}

QString FormatMavuDateTime(const QDate& date)
{
    if (!date.isValid())
        return {};
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}

QString FormatMavuDateTime(const QDateTime& date)
{
    return FormatMavuDateTime(date.date());
}

QDate StrToDate(const QString& text, const QString& shortFormat, QChar separator)
{
    // An empty format reads with the live settings as they are; otherwise the restorer puts them
    // back on return, and a null separator keeps the live one.
    if (shortFormat.isEmpty())
        return TryStrToDate(text).value_or(QDate());
    const TFormatSettingsRestorer restore;
    FormatSettings().ShortDateFormat = shortFormat;
    if (!separator.isNull())
        FormatSettings().DateSeparator = separator;
    return TryStrToDate(text).value_or(QDate());
}

std::optional<QDate> TryStrToDate(const QString& text)
{
    // Only the first 10 characters are read, and they must hold a date alone; trailing blanks are
    // allowed.
    const QString head = text.left(10);
    return TDateTimeScanner(head, FormatSettings()).ReadWholeDate();
}

double DateTimeToOADate(const QDateTime& date)
{
    if (!date.isValid())
        return 0.0;
    static const QDate epoch(1899, 12, 30);
    // Example: 1 January 1900 18:00 is 2 days plus 0.75, giving 2.75; 29 December 1899 06:00 is
    // day -1 with fraction 0.25, giving -1.25.
    const qint64 days = epoch.daysTo(date.date());
    const double fraction = static_cast<double>(date.time().msecsSinceStartOfDay()) / kMsecsPerDay;
    // Before the epoch the whole part counts backwards while the fraction is still the time of day.
    return days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
}

QDateTime OADateToDateTime(double value)
{
    if (value == 0.0 || !std::isfinite(value) || std::fabs(value) > 1e8)
        return {};
    static const QDate epoch(1899, 12, 30);
    double whole = std::trunc(value);
    // The fraction is taken without its sign, so -1.25 gives day -1 (29 December 1899) at 06:00,
    // the reverse of DateTimeToOADate.
    qint64 msecs = std::llround(std::fabs(value - whole) * kMsecsPerDay);
    if (msecs >= kMsecsPerDay) {
        // Rounded up to the next midnight: one calendar day later, whichever side of the epoch.
        msecs -= kMsecsPerDay;
        whole += 1;
    }
    return QDateTime(epoch.addDays(static_cast<qint64>(whole)),
                     QTime::fromMSecsSinceStartOfDay(static_cast<int>(msecs)));
}
