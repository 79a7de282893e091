/*
 * Builds one log block from the URL, token, sent data and answer and appends it to I0xx.log. It
 * also shortens secrets for display.
 */
#include "messages/ExchangeLog.h"

#include "common/AppPath.h"
#include "common/InstallPaths.h"
#include "common/LogWriter.h"

void WriteExchangeLog(const QString& url, const QString& token, const QString& data, const QString& result)
{
    const QString crlf = QStringLiteral("\r\n");
    QString entry = LogBlockOpening();
    entry += QStringLiteral("   URL : ") + url + crlf;
    entry += QStringLiteral(" Token : ") + token + crlf;
    entry += QStringLiteral("  Send :") + crlf + data + crlf;
    entry += LogBlockRule() + crlf;
    entry += QStringLiteral("Answer : ") + crlf + result + crlf;
    entry += LogBlockClosing();
    // An unwritable log folder must not turn into a second failure of the exchange.
    TryAppendToLog(LogFile(QStringLiteral("I0xx.log")), entry);
}

QString MaskToken(const QString& token)
{
    if (token.isEmpty())
        return token;
    // Example: a 40-character token becomes its first 8 characters plus "…"; a token of 8 or fewer
    // characters is kept whole but still gains the "…".
    return token.left(8) + QStringLiteral("…");
}
