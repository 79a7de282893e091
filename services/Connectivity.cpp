/*
 * Answers whether the system sees a network connection, from an environment override or else from
 * Qt's network-information backend, which is loaded once and shared by later calls. A missing
 * backend or unknown reachability counts as online.
 */
#include "Connectivity.h"

#include <QNetworkInformation>
#include <QString>

namespace {

QNetworkInformation* Backend()
{
    // The lambda runs only on the first call, and C++ makes that initialisation thread-safe. When
    // neither backend loads, instance() yields null, and that null is kept for the rest of the
    // process.
    static QNetworkInformation* info = [] {
        // The default backend needs NetworkManager on D-Bus; the glib one works on plain desktops too.
        if (!QNetworkInformation::loadDefaultBackend())
            QNetworkInformation::loadBackendByName(QStringLiteral("glib"));
        return QNetworkInformation::instance();
    }();
    return info;
}

} // namespace

bool IsConnectedToInternet()
{
    const QString forced = qEnvironmentVariable("ZORVIK_ASSUME_ONLINE");
    if (forced == QStringLiteral("1"))
        return true;
    if (forced == QStringLiteral("0"))
        return false;
    QNetworkInformation* info = Backend();
    if (!info)
        return true;
    const auto reachability = info->reachability();
    return reachability == QNetworkInformation::Reachability::Online ||
           reachability == QNetworkInformation::Reachability::Unknown;
}
