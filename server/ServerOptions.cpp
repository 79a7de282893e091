/*
 * Reads section [server] of the settings into TServerOptions, starting from the struct's defaults
 * and overwriting a value only when its stored text parses and lies within range. It also turns
 * the allowed-client list into addresses and decides whether a connecting peer is served.
 */
#include "server/ServerOptions.h"

#include "common/Settings.h"

#include <limits>

namespace {

const QString kSection = QStringLiteral("server");

int ReadInt(const QString& key, int defaultValue, int minimum, int maximum)
{
    bool ok = false;
    const int value = ReadKeyString(kSection, key).trimmed().toInt(&ok);
    // A missing key, a non-number or a value outside [minimum, maximum] gives the default. For the
    // port, "70000" keeps 4044, while "0" is kept and means any free port.
    return ok && value >= minimum && value <= maximum ? value : defaultValue;
}

} // namespace

QList<QHostAddress> ParseAllowedClients(const QString& list)
{
    QList<QHostAddress> addresses;
    for (const QString& entry : list.split(u',', Qt::SkipEmptyParts)) {
        const QHostAddress address(entry.trimmed());
        if (!address.isNull())
            addresses.append(address);
    }
    return addresses;
}

TServerOptions ReadServerOptions()
{
    TServerOptions options;
    const QHostAddress address(ReadKeyString(kSection, QStringLiteral("address")).trimmed());
    if (!address.isNull())
        options.address = address;
    options.port = ReadInt(QStringLiteral("port"), options.port, 0, 65535);
    options.allowedClients = ParseAllowedClients(ReadKeyString(kSection, QStringLiteral("allowedClients")));
    const QString encoding = ReadKeyString(kSection, QStringLiteral("encoding")).trimmed();
    if (!encoding.isEmpty())
        options.encoding = encoding;
    // The value is read as an int, so a limit above the int range does not read and the default
    // stays.
    options.maxRequestBytes = ReadInt(QStringLiteral("maxRequestBytes"), static_cast<int>(options.maxRequestBytes), 1,
                                      std::numeric_limits<int>::max());
    options.requestTimeoutMs =
        ReadInt(QStringLiteral("requestTimeoutMs"), options.requestTimeoutMs, 1, std::numeric_limits<int>::max());
    options.maxConnections =
        ReadInt(QStringLiteral("maxConnections"), options.maxConnections, 1, std::numeric_limits<int>::max());
    options.maxBufferedBytes = ReadInt(QStringLiteral("maxBufferedBytes"), static_cast<int>(options.maxBufferedBytes),
                                       1, std::numeric_limits<int>::max());
    options.idleTimeoutMs =
        ReadInt(QStringLiteral("idleTimeoutMs"), options.idleTimeoutMs, 1, std::numeric_limits<int>::max());
    return options;
}

bool IsClientAllowed(const QHostAddress& listenAddress, const QHostAddress& peer, const QList<QHostAddress>& allowed)
{
    if (listenAddress.isLoopback())
        return true;
    for (const QHostAddress& client : allowed)
        if (client.isEqual(peer, QHostAddress::TolerantConversion))
            return true;
    return false;
}
