#pragma once

#include <QString>

// Checks of Bulgarian personal and professional identifiers. They never throw: anything malformed is
// simply invalid. A digit is one of "0" to "9".

// ЕГН: ten digits carrying the birth date (months +20 for 1800–1899, +40 for 2000–2099) and a check digit.
// When valid and birthDate is given, it receives the birth date in the process-wide short date format;
// otherwise it is cleared.
bool IsValidIDN(const QString& text, QString* birthDate = nullptr);
// ЛНЧ: ten digits, weights 21 19 17 13 11 9 7 3 1, sum modulo 10 is the last digit.
bool IsValidIDNF(const QString& text);
// Foreign social security number: 9 to 11 of "-", digits, "A"–"Z".
bool IsValidSSN(const QString& text);
// УИН of a doctor: after trimming 9 or 10 characters whose groups 1–4, 5–8, 9–10 read as integers.
bool IsValidUIN(const QString& text);
// Registration number of a practice: after trimming 10 characters whose groups 1–2, 3–4, 5–7, 8–10 read as
// integers.
bool IsValidRegNo(const QString& text);
// Optional sign and decimal digits that fit a 32-bit signed integer; no blanks.
bool IsValidIntegerString(const QString& text);
// The ЕГН check digit test on the first ten characters (false when they are not ten digits).
bool CheckSum(const QString& text);
