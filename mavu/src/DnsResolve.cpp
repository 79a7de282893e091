/*
 * Finds the DNS server the library is told to use and asks that server directly for a host's IPv4
 * addresses, so the system's own nameserver list is not used. ConfiguredDnsServer supplies the
 * "address[:port]" text that ResolveWithServer parses; an empty setting tells the caller not to
 * call it.
 */
#include "mavu/src/DnsResolve.h"

#include "common/IniFile.h"
#include "mavu/src/ErrorAnswer.h"
#include "mavu/src/MavuEnvironment.h"

#include <QDir>
#include <QHostAddress>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <cstring>
#include <netinet/in.h>
#include <resolv.h>

namespace mavu {

QString ConfiguredDnsServer()
{
    // LibraryDir ends in '/', so the path climbs from the library's folder to its parent's
    // tools/INI; cleanPath folds the "..".
    const QString file = QDir::cleanPath(LibraryDir() + QStringLiteral("../tools/INI/dns.ini"));
    const TIniFile ini(file);
    if (!ini.Existed())
        return {};
    return ini.ReadString(QStringLiteral("dns"), QStringLiteral("value")).trimmed();
}

QStringList ResolveWithServer(const QString& host, const QString& server, int timeoutSeconds)
{
    QString address = server;
    quint16 port = 53;
    const qsizetype colon = server.lastIndexOf(u':');
    if (colon > 0 && server.count(u':') == 1) {
        address = server.left(colon);
        port = quint16(server.mid(colon + 1).toUShort());
    }
    QHostAddress dns;
    if (!dns.setAddress(address) || dns.protocol() != QAbstractSocket::IPv4Protocol || port == 0)
        throw EMavuError(QStringLiteral("Невалиден DNS сървър в dns.ini: \"%1\"").arg(server));

    struct __res_state state;
    std::memset(&state, 0, sizeof state);
    if (res_ninit(&state) != 0)
        throw EMavuError(QStringLiteral("DNS търсенето не може да започне."));
    // res_ninit loaded the system configuration. The nameserver list is then replaced by this one
    // server, with each wait clamped to 1..30 seconds and a single try, and search domains are
    // switched off so host is asked as given.
    state.nscount = 1;
    state.nsaddr_list[0].sin_family = AF_INET;
    state.nsaddr_list[0].sin_port = htons(port);
    state.nsaddr_list[0].sin_addr.s_addr = htonl(dns.toIPv4Address());
    state.retrans = qBound(1, timeoutSeconds, 30);
    state.retry = 1;
    state.options &= ~(RES_DNSRCH | RES_DEFNAMES);

    unsigned char answer[4096];
    const QByteArray name = host.toUtf8();
    const int len = res_nquery(&state, name.constData(), ns_c_in, ns_t_a, answer, sizeof answer);
    QStringList addresses;
    if (len > 0) {
        ns_msg msg;
        if (ns_initparse(answer, len, &msg) == 0) {
            const int count = ns_msg_count(msg, ns_s_an);
            for (int i = 0; i < count; ++i) {
                ns_rr rr;
                if (ns_parserr(&msg, ns_s_an, i, &rr) != 0)
                    continue;
                // Only A records with four data bytes count; CNAME and any other records in the
                // answer section are skipped.
                if (ns_rr_type(rr) == ns_t_a && ns_rr_rdlen(rr) == 4) {
                    char text[INET_ADDRSTRLEN];
                    if (inet_ntop(AF_INET, ns_rr_rdata(rr), text, sizeof text))
                        addresses.append(QString::fromLatin1(text));
                }
            }
        }
    }
    res_nclose(&state);
    if (addresses.isEmpty())
        throw EMavuError(QStringLiteral("DNS сървърът %1 не намери адрес за %2.").arg(server, host));
    return addresses;
}

} // namespace mavu
