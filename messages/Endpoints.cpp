/*
 * Reads the endpoint settings from pSettings.ini on each call and fills in a default namespace
 * where none is configured. Also derives the proxy prefix from nzis.ini, falling back to the
 * configured proxy host.
 */
#include "messages/Endpoints.h"

#include "common/AppPath.h"
#include "common/IniFile.h"
#include "common/Settings.h"

QString DefaultNationalNamespace()
{
    return QStringLiteral("urn:zorvik:mavu");
}

QString DefaultFundNamespace()
{
    return QStringLiteral("urn:zorvik:nhif");
}

TMavuEndpoints ReadMavuEndpoints()
{
    const TIniFile ini(SettingsFilePath());
    const QString section = QStringLiteral("endpoints");
    // Every value is trimmed, so a line holding only spaces counts as empty and takes the
    // namespace default below.
    auto read = [&](const char* key) { return ini.ReadString(section, QLatin1String(key)).trimmed(); };
    TMavuEndpoints e;
    e.apiHost = read("apiHost");
    e.apiHostTest = read("apiHostTest");
    e.fundApiHost = read("fundApiHost");
    e.fundApiHostTest = read("fundApiHostTest");
    e.nationalNamespace = read("namespace");
    if (e.nationalNamespace.isEmpty())
        e.nationalNamespace = DefaultNationalNamespace();
    e.fundNamespace = read("fundNamespace");
    if (e.fundNamespace.isEmpty())
        e.fundNamespace = DefaultFundNamespace();
    e.proxyHost = read("proxyHost");
    return e;
}

QString ReadProxyPrefix()
{
    const TIniFile nzis(AppFile(QStringLiteral("tools/NZIS/nzis.ini")));
    if (!nzis.Existed())
        return {};
    const QString options = QStringLiteral("Options");
    // Proxy=0, a missing key (read as 0) or any negative value leaves the prefix empty.
    if (nzis.ReadInteger(options, QStringLiteral("Proxy"), 0) <= 0)
        return {};
    const QString addUrl = nzis.ReadString(options, QStringLiteral("AddUrl")).trimmed();
    if (!addUrl.isEmpty())
        return addUrl;
    // This reads pSettings.ini again, so the proxy host follows the file as it is now.
    const QString proxyHost = ReadMavuEndpoints().proxyHost;
    // Example: with proxyHost h the prefix is h/proxy/.
    return proxyHost.isEmpty() ? QString() : proxyHost + QStringLiteral("/proxy/");
}
