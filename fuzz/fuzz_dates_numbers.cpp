// The date and number helpers on typed text: a date literal made for a statement is either NULL or a quoted
// year-month-day date (nothing typed reaches the statement otherwise), lenient numbers never fail, and a plain
// decimal reads back to the same value.
#include "FuzzSupport.h"
#include "common/DateTimeUtils.h"
#include "common/DecimalText.h"
#include "common/Errors.h"
#include "common/IniFile.h"
#include "common/ScanValue.h"

#include <QRegularExpression>
#include <cmath>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = FuzzText(data, size);

    try {
        const QString literal = FormatFirebirdDateTime(text);
        static const QRegularExpression safe(
            QStringLiteral("^(NULL| '\\d{4}-\\d{2}-\\d{2}( \\d{2}:\\d{2}(:\\d{2}(\\.\\d{1,4})?)?)?' )$"));
        if (!safe.match(literal).hasMatch()) {
            std::fprintf(stderr, "literal: [%s]\n", literal.toUtf8().constData());
            FUZZ_CHECK(false, "a date literal is NULL or a quoted date");
        }
    } catch (const EConvertError&) {
    }

    if (const auto date = TryStrToDate(text))
        FUZZ_CHECK(date->isValid(), "a read date is a date");
    try {
        ISO8601ToDate(text);
    } catch (const EConvertError&) {
        // Not a time stamp: the documented answer.
    }

    const double scanned = ScanValue(text);
    FUZZ_CHECK(!std::isnan(scanned) || text.contains(QStringLiteral("nan"), Qt::CaseInsensitive),
               "lenient reading gives a number");
    ScanValueInt(text);
    ParseIniInteger(text);

    if (size >= sizeof(double)) {
        double value;
        std::memcpy(&value, data, sizeof value);
        const QString decimal = DecimalText(value);
        if (std::isfinite(value)) {
            FUZZ_CHECK(!decimal.contains(QLatin1Char('e'), Qt::CaseInsensitive), "no exponent");
            bool ok = false;
            const double back = decimal.toDouble(&ok);
            FUZZ_CHECK(ok && (back == value || (back == 0 && value == 0)), "a decimal reads back to its value");
        } else {
            FUZZ_CHECK(decimal.isEmpty(), "no text for a value without a decimal form");
        }
    }
    return 0;
}
