#include "common/DecimalText.h"

#include <QLocale>
#include <cmath>

QString DecimalText(double v)
{
    if (!std::isfinite(v))
        return {};
    // The national system and the fund read a dose of 1000000 IU as written: the exponent form ("1e+06") that the
    // general format picks for large and small magnitudes is not a decimal they accept, nor one a doctor reads.
    // QString::number is locale-independent; 'f' with the shortest precision keeps the round-trip digits.
    if (v == 0)
        return QStringLiteral("0");
    return QString::number(v, 'f', QLocale::FloatingPointShortest);
}

namespace {

// Bulgarian usage leaves a four-digit number whole (1000, 2026) and groups longer ones.
QString GroupDigits(const QString& digits)
{
    if (digits.size() < 5)
        return digits;
    QString grouped;
    grouped.reserve(digits.size() + digits.size() / 3);
    for (qsizetype i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += QChar(kPrintedGroupSeparator);
        grouped += digits.at(i);
    }
    return grouped;
}

QString PrintedFromDecimal(const QString& decimal)
{
    if (decimal.isEmpty())
        return {};
    const bool negative = decimal.startsWith(u'-');
    const QString unsignedText = negative ? decimal.mid(1) : decimal;
    const qsizetype point = unsignedText.indexOf(u'.');
    QString text = GroupDigits(point < 0 ? unsignedText : unsignedText.left(point));
    if (point >= 0)
        text += u',' + unsignedText.mid(point + 1);
    return negative ? u'-' + text : text;
}

} // namespace

QString PrintedNumberText(double v)
{
    return PrintedFromDecimal(DecimalText(v));
}

QString PrintedIntegerText(qint64 v)
{
    return PrintedFromDecimal(QString::number(v));
}
