/*
 * Answers whether the workstation is online, either from a forced answer kept in one atomic flag
 * or from Qt's network information backend, loaded on first use; the forced answer also travels as
 * a command-line option.
 */
#include "common/Connectivity.h"

#include <QNetworkInformation>
#include <atomic>

namespace {

// -1: ask the operating system; 0 / 1: forced.
std::atomic<int> gAssumed{-1};

// The option writer and the parser share these texts, so an option passed on to another program
// parses back to the same answer.
const QString kOnline = QStringLiteral("--assume-online");
const QString kOffline = QStringLiteral("--assume-offline");

QNetworkInformation* Backend()
{
    // The static local is initialised only once; when no backend loads, the null instance is kept
    // and loading is not tried again.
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
    if (const std::optional<bool> forced = AssumedOnline())
        return *forced;
    QNetworkInformation* info = Backend();
    if (!info)
        return true;
    // Unknown counts as online, so only a reported Disconnected, Local or Site reachability gives
    // false.
    const auto reachability = info->reachability();
    return reachability == QNetworkInformation::Reachability::Online ||
           reachability == QNetworkInformation::Reachability::Unknown;
}

void SetAssumedOnline(std::optional<bool> online)
{
    gAssumed = online ? (*online ? 1 : 0) : -1;
}

std::optional<bool> AssumedOnline()
{
    const int v = gAssumed.load();
    if (v < 0)
        return std::nullopt;
    return v > 0;
}

QString AssumedOnlineOption()
{
    const std::optional<bool> forced = AssumedOnline();
    if (!forced)
        return {};
    return *forced ? kOnline : kOffline;
}

std::optional<bool> ParseAssumedOnlineOption(const QString& argument)
{
    if (argument == kOnline)
        return true;
    if (argument == kOffline)
        return false;
    return std::nullopt;
}
