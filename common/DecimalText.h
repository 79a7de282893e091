#pragma once

#include <QString>

// The text of a floating value wherever it leaves the program for another program, on the wire or in a file: the
// shortest digits that read back to the same value, written as a plain decimal with "." whatever the regional
// settings, with no exponent, no thousands separator and no trailing zeros (0.5, 2, 1000000, 0.0001, -12.75;
// 0.1 + 0.2 gives 0.30000000000000004). Negative zero is "0". Not-a-number and the infinities have no decimal
// form: their text is empty.
QString DecimalText(double v);

// The separator between groups of three digits on paper: a narrow no-break space, so a number is never split
// across two lines.
inline constexpr char16_t kPrintedGroupSeparator = u'\u202F';

// A number as a person reads it on a Bulgarian printout: the digits of DecimalText with a decimal comma, and the
// whole part in groups of three separated by kPrintedGroupSeparator when it has five digits or more ("0,5",
// "1000", "12 500", "1 000 000", "-1 250 000,75"). Empty for not-a-number and the infinities.
// PrintedIntegerText writes a whole number so.
QString PrintedNumberText(double v);
QString PrintedIntegerText(qint64 v);
