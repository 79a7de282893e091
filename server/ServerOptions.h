#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

// How the integration server listens, from section [server] of pSettings.ini:
//     address         the local address to listen on (default 127.0.0.1)
//     port            the TCP port (default 4044; 0 takes any free port)
//     allowedClients  comma-separated client addresses served when the address is not a loopback one
//     encoding        the wire's code page (default windows-1251; UTF-8 selectable)
//     maxRequestBytes the largest request (default 1 MiB)
//     requestTimeoutMs how long one request may take to arrive (default 5000)
//     maxConnections  connections served at once (default 16); a further one is closed at once, unless a
//                     connection that never completed a request can make room for it
//     maxBufferedBytes requests held by all connections together, incomplete or waiting (default 8 MiB); the
//                     connection that would go beyond is closed
//     idleTimeoutMs   how long a connection may stay open without completing its first request (default 30000)
struct TServerOptions
{
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    int port = 4044;
    QList<QHostAddress> allowedClients;
    QString encoding = QStringLiteral("windows-1251");
    qsizetype maxRequestBytes = 1024 * 1024;
    int requestTimeoutMs = 5000;
    int maxConnections = 16;
    qsizetype maxBufferedBytes = 8 * 1024 * 1024;
    int idleTimeoutMs = 30000;
};

// The options of the settings file; a value that does not read keeps its default.
TServerOptions ReadServerOptions();

// "a, b, c" → the addresses; entries that are no address are left out.
QList<QHostAddress> ParseAllowedClients(const QString& list);

// On a loopback address only this machine can connect at all; on any other address a client is served only
// when it is listed.
bool IsClientAllowed(const QHostAddress& listenAddress, const QHostAddress& peer, const QList<QHostAddress>& allowed);
