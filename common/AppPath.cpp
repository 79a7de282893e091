/*
 * Resolves the application folder: ZORVIK_APP_DIR when set, else the executable's folder, else the
 * working directory, always ending in '/'; AppFile appends relative names to it.
 */
#include "AppPath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

// Appends '/' only when missing, so "/opt/app" and "/opt/app/" both give "/opt/app/".
QString WithSeparator(QString path)
{
    if (!path.endsWith(u'/'))
        path += u'/';
    return path;
}

} // namespace

QString ExecutableFilePath()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    // Before the application object exists (or in a library loaded by a foreign program) ask the kernel.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString GetRealAppPath()
{
    const QString overridden = qEnvironmentVariable("ZORVIK_APP_DIR");
    if (!overridden.isEmpty())
        return WithSeparator(QDir::cleanPath(QDir(overridden).absolutePath()));
    const QString executable = ExecutableFilePath();
    // An empty executable path falls back to the working directory.
    return WithSeparator(executable.isEmpty() ? QDir::currentPath() : QFileInfo(executable).absolutePath());
}

QString AppFile(const QString& relative)
{
    QString rel = relative;
    rel.replace(u'\\', u'/');
    return GetRealAppPath() + rel;
}
