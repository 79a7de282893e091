#include "AppPath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

QString WithSeparator(QString path)
{
    if (!path.endsWith(u'/'))
        path += u'/';
    return path;
}

QString ExecutableFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // Before the application object exists (or in a library loaded by a foreign program) ask the kernel.
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    return self.canonicalFilePath().isEmpty() ? QDir::currentPath() : self.canonicalPath();
}

} // namespace

QString GetRealAppPath()
{
    const QString overridden = qEnvironmentVariable("ZORVIK_APP_DIR");
    if (!overridden.isEmpty())
        return WithSeparator(QDir::cleanPath(QDir(overridden).absolutePath()));
    return WithSeparator(ExecutableFolder());
}

QString AppFile(const QString& relative)
{
    QString rel = relative;
    rel.replace(u'\\', u'/');
    return GetRealAppPath() + rel;
}
