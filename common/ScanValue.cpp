/*
 * Reads a number from loosely typed text by measuring the longest valid numeric prefix, then
 * repairing or cutting the text at the first character that does not fit, until the whole rest
 * converts. ScanValueInt builds on ScanValue.
 */
#include "common/ScanValue.h"

#include <QLocale>
#include <cmath>
#include <limits>

namespace {

bool IsDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Length of the longest prefix of text that is a complete floating number:
// [sign] (digits [. digits] | . digits) [(e|E) [sign] digits]
qsizetype ValidNumberPrefix(const QString& text)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    const qsizetype intStart = i;
    while (i < n && IsDigit(text[i]))
        ++i;
    bool haveDigits = i > intStart;
    qsizetype valid = haveDigits ? i : 0;
    if (i < n && text[i] == u'.') {
        ++i;
        const qsizetype fracStart = i;
        while (i < n && IsDigit(text[i]))
            ++i;
        if (i > fracStart)
            haveDigits = true;
        // A point with no digits on either side, as in "-.", makes nothing valid, while "12." is
        // valid for all three characters.
        if (!haveDigits)
            return 0;
        valid = i;
    }
    if (!haveDigits)
        return 0;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        qsizetype j = i + 1;
        if (j < n && (text[j] == u'+' || text[j] == u'-'))
            ++j;
        const qsizetype expStart = j;
        while (j < n && IsDigit(text[j]))
            ++j;
        // An exponent mark without digits is left out: "3e+" stays valid only for "3".
        if (j > expStart)
            valid = j;
    }
    return valid;
}

} // namespace

double ScanValue(const QString& text)
{
    QString rest = text;
    while (!rest.isEmpty()) {
        const qsizetype valid = ValidNumberPrefix(rest);
        // Trace of "1 000,5 mg": the blank is dropped, the comma becomes ".", the next blank is
        // dropped and "mg" is cut, leaving "1000.5".
        if (valid == rest.size()) {
            bool ok = false;
            const double value = QLocale::c().toDouble(rest, &ok);
            // Out of the double range: nothing sensible to answer for a typed value.
            return ok && std::isfinite(value) ? value : 0.0;
        }
        const QChar stop = rest[valid];
        if (stop == u' ')
            rest.remove(valid, 1);
        else if (stop == u',')
            rest[valid] = u'.';
        else
            rest.truncate(valid);
    }
    return 0.0;
}

int ScanValueInt(const QString& text)
{
    // Cut before clamping: -2.7 gives -2, and 1e12 gives the int maximum.
    const double value = std::trunc(ScanValue(text));
    if (value >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}
