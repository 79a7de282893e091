#pragma once

// Where a tool of the updater's folder (tools/Novaup: Filora, upd) belongs. Such a tool acts only on the
// installation it was started from, never on folders its arguments name, so it must know that installation without
// trusting its arguments.

#include <QDir>
#include <QFileInfo>
#include <QString>

// The installation (canonical path, no trailing '/') of a tool started as `invokedAs` (its argv[0]) whose running
// executable is `executable` (QCoreApplication::applicationFilePath()): the folder two levels above tools/Novaup.
// The path started must name this very executable (a link to it counts, as in a test installation), so it cannot be
// made up. Empty when it cannot be told: started through PATH, from another file, or from outside tools/Novaup.
inline QString ToolInstallation(const QString& invokedAs, const QString& executable)
{
    if (!invokedAs.contains(u'/'))
        return {};
    const QFileInfo invoked(invokedAs);
    const QString real = invoked.canonicalFilePath();
    if (real.isEmpty() || real != QFileInfo(executable).canonicalFilePath())
        return {};
    const QString folder = QDir::cleanPath(invoked.absolutePath());
    if (!folder.endsWith(QStringLiteral("/tools/Novaup")))
        return {};
    return QFileInfo(QDir::cleanPath(folder + QStringLiteral("/../.."))).canonicalFilePath();
}

// The path with its deepest existing folder resolved (links, "..") and the rest as written.
inline QString ResolvedToolPath(const QString& path)
{
    QString head = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString rest;
    while (!QFileInfo::exists(head)) {
        const qsizetype slash = head.lastIndexOf(u'/');
        if (slash <= 0)
            return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        rest.prepend(head.mid(slash));
        head = head.left(slash);
    }
    return QFileInfo(head).canonicalFilePath() + rest;
}
