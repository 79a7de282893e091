#pragma once

#include <QString>
#include <QStringList>

namespace mavu {

// The DNS server named in ../tools/INI/dns.ini ([dns] value, trimmed) beside the library; empty when the file or
// the value is missing.
QString ConfiguredDnsServer();

// The IPv4 addresses of host as the DNS server (an IPv4 address, optional ":port") answers them (A records,
// following CNAMEs as the server does). This libcurl resolves through the system only, so the library asks the
// named server itself and pins the answer for the request. Throws EMavuError when the server gives no address.
QStringList ResolveWithServer(const QString& host, const QString& server, int timeoutSeconds);

} // namespace mavu
