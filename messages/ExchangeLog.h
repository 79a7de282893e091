#pragma once

// The exchange log logs/I0xx.log: one block per failed or refused exchange. Shared by the message classes (a
// message that cannot be written) and the exchange client.

#include <QString>

// Appends one entry: "* time : " date and time, the 43-hyphen lines, "   URL : ", " Token : ", "  Send :" with the
// sent data and "Answer : " with the answer, CR LF line ends, UTF-8. The token field is written as given: callers
// pass MaskToken() of an access token, never the token itself. A log that cannot be written is skipped (the
// exchange's own result must not change because of it).
void WriteExchangeLog(const QString& url, const QString& token, const QString& data, const QString& result);

// A secret as it may appear in a log or on screen: its first 8 characters and "…" (empty stays empty).
QString MaskToken(const QString& token);
