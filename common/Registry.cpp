/*
 * Keeps an installation path per name in an ini-style file, trying the machine-wide configuration
 * folder before the user's. Saving and lookup walk the two folders in the same order, so a value
 * saved in the user folder is found only while the machine-wide file lacks the key.
 */
#include "Registry.h"

#include "Errors.h"
#include "IniFile.h"

#include <QDir>
#include <QStandardPaths>

namespace {

const QString kSection = QStringLiteral("SOFTWARE\\Kelvaro");

QString MachineConfigDir()
{
    const QString dirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
    const QString first = dirs.split(u':', Qt::SkipEmptyParts).value(0);
    return first.isEmpty() ? QStringLiteral("/etc/xdg") : first;
}

QString UserConfigDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

QString RegistryFile(const QString& dir, const QString& name)
{
    return dir + QStringLiteral("/Kelvaro/") + name + QStringLiteral(".conf");
}

std::optional<QString> ReadFrom(const QString& file, const QString& name)
{
    const TIniFile ini(file);
    const QString section = kSection + u'\\' + name;
    // The key's existence decides, so a key holding an empty path still counts as found.
    if (!ini.ValueExists(section, QStringLiteral("path")))
        return std::nullopt;
    return ini.ReadString(section, QStringLiteral("path"));
}

} // namespace

void SaveInRegistry(const QString& path, const QString& name)
{
    QString lastError;
    for (const QString& dir : {MachineConfigDir(), UserConfigDir()}) {
        TIniFile ini(RegistryFile(dir, name));
        ini.WriteString(kSection + u'\\' + name, QStringLiteral("path"), path);
        try {
            // The first folder whose file can be written ends the loop; on failure the error is
            // kept and the next folder is tried.
            ini.UpdateFile();
            return;
        } catch (const EOSError& e) {
            lastError = e.Message();
        }
    }
    throw EOSError(QStringLiteral("Пътят на инсталацията не може да бъде записан: %1").arg(lastError));
}

std::optional<QString> CheckAppExistsInRegistry(const QString& name)
{
    for (const QString& dir : {MachineConfigDir(), UserConfigDir()})
        if (auto value = ReadFrom(RegistryFile(dir, name), name))
            return value;
    return std::nullopt;
}
