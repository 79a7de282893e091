#include "messages/ExchangeLog.h"

#include "common/AppPath.h"
#include "common/Errors.h"
#include "common/LogWriter.h"

#include <QDateTime>

void WriteExchangeLog(const QString& url, const QString& token, const QString& data, const QString& result)
{
    const QString crlf = QStringLiteral("\r\n");
    const QString hyphens = QStringLiteral("-------------------------------------------");
    QString entry;
    entry += QStringLiteral("* time : ") +
             QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) + crlf;
    entry += hyphens + crlf;
    entry += QStringLiteral("   URL : ") + url + crlf;
    entry += QStringLiteral(" Token : ") + token + crlf;
    entry += QStringLiteral("  Send :") + crlf + data + crlf;
    entry += hyphens + crlf;
    entry += QStringLiteral("Answer : ") + crlf + result + crlf;
    entry += hyphens + crlf + crlf;
    try {
        AppendToLog(AppFile(QStringLiteral("logs/I0xx.log")), entry);
    } catch (const EError&) {
        // An unwritable log folder must not turn into a second failure of the exchange.
    }
}

QString MaskToken(const QString& token)
{
    if (token.isEmpty())
        return token;
    return token.left(8) + QStringLiteral("…");
}
