/*
 * Keeps one process-wide TFormatSettings, filled from the system locale on first use and partly
 * overwritten by InitializeRegionalSettings; FormatShortDate formats with whatever it holds at
 * that moment.
 */
#include "common/FormatSettings.h"

#include <QDate>
#include <QLocale>

namespace {

// The first character that is neither a letter nor a quote is the separator: "dd.MM.yyyy" gives
// "." and "h:mm AP" gives ":"; a format of letters only gives the fallback.
QChar FirstSeparator(const QString& format, QChar fallback)
{
    for (const QChar c : format)
        if (!c.isLetter() && c != u'\'')
            return c;
    return fallback;
}

TFormatSettings PlatformSettings()
{
    const QLocale locale = QLocale::system();
    TFormatSettings s;
    s.ShortDateFormat = locale.dateFormat(QLocale::ShortFormat);
    s.LongDateFormat = locale.dateFormat(QLocale::LongFormat);
    s.DateSeparator = FirstSeparator(s.ShortDateFormat, u'/');
    s.ShortTimeFormat = locale.timeFormat(QLocale::ShortFormat);
    s.LongTimeFormat = locale.timeFormat(QLocale::LongFormat);
    s.TimeSeparator = FirstSeparator(s.ShortTimeFormat, u':');
    const QString decimal = locale.decimalPoint();
    s.DecimalSeparator = decimal.isEmpty() ? QChar(u'.') : decimal.front();
    const QString group = locale.groupSeparator();
    s.ThousandSeparator = group.isEmpty() ? QChar(u',') : group.front();
    return s;
}

} // namespace

TFormatSettings& FormatSettings()
{
    // Built on the first call; every caller then reads and changes this same object.
    static TFormatSettings settings = PlatformSettings();
    return settings;
}

void InitializeRegionalSettings()
{
    TFormatSettings& s = FormatSettings();
    // Only these four fields are set; the long date format and all time fields keep the platform's
    // values.
    s.DateSeparator = u'.';
    s.ShortDateFormat = QStringLiteral("dd.MM.yyyy");
    s.ThousandSeparator = u' ';
    s.DecimalSeparator = u'.';
}

QString FormatShortDate(const QDate& date)
{
    if (!date.isValid())
        return {};
    const TFormatSettings& s = FormatSettings();
    QString format = s.ShortDateFormat;
    format.replace(u'/', s.DateSeparator);
    return date.toString(format);
}
