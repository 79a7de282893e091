/*
 * Computes the paths of settings, data, logs, crash reports and cached code lists. It chooses
 * between the application folder and per-user XDG folders according to whether a marker file is
 * present in the application folder. The mode is tested anew from the file system and the
 * environment on each call, so nothing is cached. PrepareUserFolders is the only function here
 * that creates anything: in a packaged installation it makes the per-user folders and seeds the
 * settings files from the shipped copies.
 */
#include "InstallPaths.h"

#include "AppPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <utility>

namespace {

// Ends with '/' so that names appended to it need no separator.
const QString kFolderName = QStringLiteral("zorvik-p/");

QString WithSeparator(QString path)
{
    if (!path.endsWith(u'/'))
        path += u'/';
    return path;
}

// $<variable>/zorvik-p/, or $HOME/<fallback>/zorvik-p/ when the variable is unset or not absolute.
QString UserFolder(const char* variable, const QString& fallback)
{
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return WithSeparator(QDir::cleanPath(value)) + kFolderName;
    // E.g. with XDG_CONFIG_HOME unset and home /home/u, the result is /home/u/.config/zorvik-p/.
    // With XDG_CONFIG_HOME=/cfg/ it is /cfg/zorvik-p/, because cleanPath removes the final '/' and
    // WithSeparator restores exactly one.
    return WithSeparator(QDir::homePath()) + fallback + u'/' + kFolderName;
}

QString ConfigFolder()
{
    return UserFolder("XDG_CONFIG_HOME", QStringLiteral(".config"));
}

QString UserDataFolder()
{
    return UserFolder("XDG_DATA_HOME", QStringLiteral(".local/share"));
}

QString StateFolder()
{
    return UserFolder("XDG_STATE_HOME", QStringLiteral(".local/state"));
}

QString CacheFolder()
{
    return UserFolder("XDG_CACHE_HOME", QStringLiteral(".cache"));
}

// The library lives in system/ of the application folder.
bool LibraryInPackage(const QString& libraryDir)
{
    // E.g. /opt/zorvik-p/system gives /opt/zorvik-p, and the marker file there decides.
    return InstallModeOf(QDir::cleanPath(WithSeparator(libraryDir) + QStringLiteral(".."))) == TInstallMode::Packaged;
}

bool MakeOwnerOnlyFolder(const QString& folder)
{
    // An existing folder is accepted as it is; its permissions are not narrowed.
    if (QFileInfo(folder).isDir())
        return true;
    if (!QDir().mkpath(folder))
        return false;
    // mkpath may also create parent folders; only the last one gets the owner-only mode.
    return QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace

TInstallMode InstallModeOf(const QString& appDir)
{
    return QFileInfo(WithSeparator(appDir) + QString::fromLatin1(kPackagedMarker)).isFile() ? TInstallMode::Packaged
                                                                                            : TInstallMode::Portable;
}

TInstallMode InstallMode()
{
    return InstallModeOf(GetRealAppPath());
}

bool IsPackaged()
{
    return InstallMode() == TInstallMode::Packaged;
}

QString SettingsFile()
{
    return IsPackaged() ? ConfigFolder() + QStringLiteral("pSettings.ini") : AppFile(QStringLiteral("pSettings.ini"));
}

QString LibrarySettingsFile(const QString& libraryDir)
{
    if (LibraryInPackage(libraryDir))
        return ConfigFolder() + QStringLiteral("Settings.ini");
    return WithSeparator(libraryDir) + QStringLiteral("Settings.ini");
}

QString LibraryTraceLog(const QString& libraryDir)
{
    if (LibraryInPackage(libraryDir))
        return StateFolder() + QStringLiteral("logs/traceMavu.log");
    return WithSeparator(libraryDir) + QStringLiteral("traceMavu.log");
}

QString DataFolder()
{
    return IsPackaged() ? UserDataFolder() : GetRealAppPath();
}

QString DataFile(const QString& relative)
{
    QString rel = relative;
    rel.replace(u'\\', u'/');
    // E.g. data\db.fdb becomes data/db.fdb below DataFolder(), while /srv/db.fdb is returned
    // cleaned.
    if (QDir::isAbsolutePath(rel))
        return QDir::cleanPath(rel);
    return DataFolder() + rel;
}

QString LogFolderOf(const QString& appDir)
{
    if (InstallModeOf(appDir) == TInstallMode::Packaged)
        return StateFolder() + QStringLiteral("logs/");
    return WithSeparator(appDir) + QStringLiteral("logs/");
}

QString LogFolder()
{
    return LogFolderOf(GetRealAppPath());
}

QString LogFile(const QString& name)
{
    return LogFolder() + name;
}

QString CrashFolder()
{
    return IsPackaged() ? UserDataFolder() + QStringLiteral("crash/") : AppFile(QStringLiteral("logs/crash/"));
}

QString CodeListCacheFolder()
{
    return IsPackaged() ? CacheFolder() + QStringLiteral("Nomenclature/")
                        : AppFile(QStringLiteral("Mavu/Nomenclature/"));
}

bool PrepareUserFolders()
{
    const QString app = GetRealAppPath();
    if (InstallModeOf(app) == TInstallMode::Portable)
        return true;
    bool ok = true;
    for (const QString& folder : {ConfigFolder(), UserDataFolder(), UserDataFolder() + QStringLiteral("data/"),
                                  LogFolder(), CacheFolder(), CodeListCacheFolder()})
        ok = MakeOwnerOnlyFolder(folder) && ok;
    const QString system = app + QStringLiteral("system/");
    const std::pair<QString, QString> copies[] = {
        {app + QStringLiteral("pSettings.ini"), SettingsFile()},
        {system + QStringLiteral("Settings.ini"), LibrarySettingsFile(system)}};
    for (const auto& [shipped, settings] : copies) {
        // An existing user copy is never overwritten, and a missing shipped file does not count as
        // a failure.
        if (QFileInfo::exists(settings) || !QFileInfo(shipped).isFile())
            continue;
        // A copy of a read-only shipped file would stay read-only: the user's settings must be writable.
        ok = QFile::copy(shipped, settings) &&
             QFile::setPermissions(settings, QFileDevice::ReadOwner | QFileDevice::WriteOwner) && ok;
    }
    return ok;
}
