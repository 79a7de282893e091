#pragma once

#include <QString>

// The text of a floating value wherever it leaves the program, on the wire or in a sentence a user reads: the
// shortest digits that read back to the same value, written as a plain decimal with "." whatever the regional
// settings, with no exponent, no thousands separator and no trailing zeros (0.5, 2, 1000000, 0.0001, -12.75;
// 0.1 + 0.2 gives 0.30000000000000004). Negative zero is "0". Not-a-number and the infinities have no decimal
// form: their text is empty.
QString DecimalText(double v);
