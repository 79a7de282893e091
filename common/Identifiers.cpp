/*
 * Validates Bulgarian identifier strings by length, character class, an embedded date and weighted
 * check digits. Small helpers test ASCII digits and read two-digit fields. IsValidIDN reads the
 * year, month and day fields, derives the century from the month offset, builds a QDate to reject
 * impossible dates and only then applies CheckSum. IsValidUIN and IsValidRegNo reuse
 * IsValidIntegerString on fixed slices.
 */
#include "common/Identifiers.h"

#include "common/FormatSettings.h"

#include <QDate>
#include <limits>

namespace {

bool IsDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// The caller must have checked that text[i] is a digit; the result is then 0 to 9.
int DigitAt(const QString& text, qsizetype i)
{
    return text[i].unicode() - u'0';
}

bool AllDigits(QStringView text)
{
    for (const QChar c : text)
        if (!IsDigit(c))
            return false;
    // An empty view is not all digits, so FieldValue rejects a field cut short by the end of the
    // text.
    return !text.isEmpty();
}

// A two-character field of the ЕГН as a number, or fallback when it is not one.
int FieldValue(const QString& text, qsizetype from, int fallback)
{
    const QStringView field = QStringView(text).mid(from, 2);
    return AllDigits(field) ? field.toInt() : fallback;
}

} // namespace

bool IsValidIntegerString(const QString& text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size())
        return false;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        if (!IsDigit(text[i]))
            return false;
        value = value * 10 + DigitAt(text, i);
        // Stops as soon as the magnitude passes 2147483648, so a long run of digits cannot
        // overflow value.
        if (value > qint64{std::numeric_limits<int>::max()} + 1)
            return false;
    }
    // That one extra magnitude is allowed only with a minus sign: "2147483648" is rejected,
    // "-2147483648" accepted.
    return negative || value <= std::numeric_limits<int>::max();
}

bool CheckSum(const QString& text)
{
    if (text.size() < 10 || !AllDigits(QStringView(text).left(10)))
        return false;
    static constexpr int weights[9] = {2, 4, 8, 5, 10, 9, 7, 3, 6};
    int sum = 0;
    for (int i = 0; i < 9; ++i)
        sum += weights[i] * DigitAt(text, i);
    // A remainder of 10 maps to check digit 0: a sum of 98 gives 98 % 11 = 10, then 10 % 10 = 0.
    return (sum % 11) % 10 == DigitAt(text, 9);
}

bool IsValidIDN(const QString& text, QString* birthDate)
{
    if (birthDate)
        birthDate->clear();
    if (text.size() != 10)
        return false;
    // Each fallback fails the range test below: -1 for the year, 0 for the month and the day.
    const int yy = FieldValue(text, 0, -1);
    int mm = FieldValue(text, 2, 0);
    const int dd = FieldValue(text, 4, 0);
    if (yy < 0 || mm < 1 || dd < 1)
        return false;
    int year = 1900 + yy;
    // E.g. month field 45 with year field 03 gives month 5 of 2003; month field 25 with year field
    // 99 gives month 5 of 1899.
    if (mm >= 21 && mm <= 40) {
        mm -= 20;
        year -= 100;
    } else if (mm >= 41 && mm <= 60) {
        mm -= 40;
        year += 100;
    }
    const QDate date(year, mm, dd); // invalid for months such as 13 or 65
    // Both the date and the checksum must pass before birthDate is filled, so on any failure it
    // stays cleared.
    if (!date.isValid() || !CheckSum(text))
        return false;
    if (birthDate)
        *birthDate = FormatShortDate(date);
    return true;
}

bool IsValidIDNF(const QString& text)
{
    if (text.size() != 10 || !AllDigits(text))
        return false;
    static constexpr int weights[9] = {21, 19, 17, 13, 11, 9, 7, 3, 1};
    int sum = 0;
    for (int i = 0; i < 9; ++i)
        sum += weights[i] * DigitAt(text, i);
    return sum % 10 == DigitAt(text, 9);
}

bool IsValidSSN(const QString& text)
{
    if (text.size() < 9 || text.size() > 11)
        return false;
    for (const QChar c : text)
        if (!(c == u'-' || IsDigit(c) || (c >= u'A' && c <= u'Z')))
            return false;
    return true;
}

bool IsValidUIN(const QString& text)
{
    const QString t = text.trimmed();
    if (t.size() != 9 && t.size() != 10)
        return false;
    // With nine characters the last group is the single character t[8]; with ten it is two
    // characters.
    return IsValidIntegerString(t.mid(0, 4)) && IsValidIntegerString(t.mid(4, 4)) && IsValidIntegerString(t.mid(8));
}

bool IsValidRegNo(const QString& text)
{
    const QString t = text.trimmed();
    if (t.size() != 10)
        return false;
    return IsValidIntegerString(t.mid(0, 2)) && IsValidIntegerString(t.mid(2, 2)) &&
           IsValidIntegerString(t.mid(4, 3)) && IsValidIntegerString(t.mid(7, 3));
}
