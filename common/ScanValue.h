#pragma once

#include <QString>

// Lenient number reading for values typed by people ("12,5", "1 000", "12.5 mg"). Never throws.
// The text is read as a floating number with "." as the decimal point; where reading stops, a blank is
// dropped, a comma becomes ".", and any other character is cut off together with the rest. Nothing
// readable gives 0.
double ScanValue(const QString& text);

// The whole-number part of ScanValue (fraction cut off towards zero), kept within the int range.
int ScanValueInt(const QString& text);
