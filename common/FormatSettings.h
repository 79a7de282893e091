#pragma once

#include <QChar>
#include <QDate>
#include <QString>

// The process-wide date, time and number formats every date shown, typed or parsed by the user interface
// relies on. Formats are Qt format strings; a "/" in a date format stands for DateSeparator.
// Used only from the UI thread.
struct TFormatSettings
{
    QChar DateSeparator;
    QString ShortDateFormat;
    QString LongDateFormat;
    QChar TimeSeparator;
    QString ShortTimeFormat;
    QString LongTimeFormat;
    QChar DecimalSeparator;
    QChar ThousandSeparator;
};

// The live settings. Before InitializeRegionalSettings they are the platform's.
TFormatSettings& FormatSettings();

// Fixes the program's formats before anything is formatted: date separator ".", short date "dd.MM.yyyy",
// thousands separator a blank, decimal separator ".". Nothing refreshes them afterwards.
void InitializeRegionalSettings();

// Puts the settings back as they were when it was made.
class TFormatSettingsRestorer
{
public:
    TFormatSettingsRestorer() : fSaved(FormatSettings()) {}
    ~TFormatSettingsRestorer() { FormatSettings() = fSaved; }
    TFormatSettingsRestorer(const TFormatSettingsRestorer&) = delete;
    TFormatSettingsRestorer& operator=(const TFormatSettingsRestorer&) = delete;

private:
    TFormatSettings fSaved;
};

// A date in ShortDateFormat with the DateSeparator; empty for an invalid date.
QString FormatShortDate(const QDate& date);
