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
