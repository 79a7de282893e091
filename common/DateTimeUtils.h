#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <optional>

// Date and time texts towards the database, the user and the national system.
// An invalid (null) QDate/QDateTime is "no date"; formatters answer empty text (or "NULL" for SQL) for it.
// Functions that read dates use or change the process-wide formats (common/FormatSettings.h): UI thread only.

// "yyyy-MM-ddTHH:mm:ss.zzz" of the date's own fields; empty for no date.
QString ISO8601DateTimeToStr(const QDateTime& date);
// "+HH:MM" / "-HH:MM" for an offset from UTC in minutes ("+" for 0).
QString ISO8601Timezone(int minutes);
// ISO8601DateTimeToStr(date) followed by ISO8601Timezone(offsetMinutes).
QString ISO8601DateTimeToStr(int offsetMinutes, const QDateTime& date);
// Offset of zone from UTC at moment, in minutes, daylight saving included.
int UtcOffsetMinutes(const QDateTime& moment, const QTimeZone& zone = QTimeZone::systemTimeZone());
// The current local date and time with the current local UTC offset (message headers).
QString ISO8601DateTime();
// moment as seen in zone, with that zone's offset at that moment.
QString ISO8601DateTime(const QDateTime& moment, const QTimeZone& zone);

// Reads the first 19 characters as "yyyy-MM-dd[T ]HH:mm:ss" in UTC (anything after them — fraction, zone — is
// ignored) and answers local time. Throws EConvertError when the text is not such a date-time.
// Leaves the process-wide formats at: short and long date "dd.MM.yyyy", date separator ".", time separator
// ":", short time "hh:mm", long time "hh:mm:ss", decimal separator ".".
QDateTime ISO8601ToDate(const QString& text);
// The date's fields taken as UTC, converted to local time (or to zone) by that date's rules.
QDateTime UnivDateTime2LocalDateTime(const QDateTime& utc);
QDateTime UnivDateTime2LocalDateTime(const QDateTime& utc, const QTimeZone& zone);

// SQL literal texts " 'yyyy-MM-dd' " (a blank, a quote, the date, a quote, a blank), or "NULL" for no date.
// Prefer binding the value as a parameter; these exist for statement texts that need a ready literal.
QString FormatFirebirdDateTime(const QDate& date);
QString FormatFirebirdDateTime(const QDateTime& date);
// From typed text: empty → "NULL"; with "T" → the ISO reading above (throws EConvertError when unreadable);
// without "-" → the process-wide short date format ("NULL" when it is no date); otherwise a year-month-day
// date (optionally with a time) is quoted as it is, and anything else gives "NULL" so that no text can
// change the statement.
QString FormatFirebirdDateTime(const QString& text);

// "dd.MM.yyyy"; empty for no date. Independent of the process-wide formats.
QString FormatReadableDateTime(const QDate& date);
QString FormatReadableDateTime(const QDateTime& date);
// FormatReadableDateTime with the short date format and separator switched to the given ones while it runs.
QString FormatToReadableDateTime(const QString& shortFormat, QChar separator, const QDate& date);
// "yyyy-MM-dd" for messages to the national system; empty for no date.
QString FormatMavuDateTime(const QDate& date);
QString FormatMavuDateTime(const QDateTime& date);

// TryStrToDate, with the short date format and separator replaced by the given ones while it runs when
// shortFormat is not empty; no date when the text is not one.
QDate StrToDate(const QString& text, const QString& shortFormat = {}, QChar separator = {});
// Reads at most the first 10 characters as a date in the process-wide short date format (its order of day,
// month and year, with DateSeparator between them; two-digit years within 50 years of today; a missing year
// is this year).
std::optional<QDate> TryStrToDate(const QString& text);

// Days since 30 December 1899, the fraction the time of day; 0 is no date (both ways).
double DateTimeToOADate(const QDateTime& date);
QDateTime OADateToDateTime(double value);
