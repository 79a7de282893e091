/*
 * Computes and applies private permission bits for data files with POSIX stat and chmod.
 * PrivateBits decides the allowed bits from whether the file's folder carries the set-group-ID
 * bit. Narrow only ever removes bits, while SetPrivateMode sets them outright on newly created
 * files.
 */
#include "PrivateFiles.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

namespace {

mode_t PrivateBits(const QString& file, TPrivateKind kind)
{
    mode_t mode = S_IRUSR | S_IWUSR;
    if (IsGroupSharedFolder(QFileInfo(file).absolutePath())) {
        mode |= S_IRGRP;
        if (kind == TPrivateKind::Database)
            mode |= S_IWGRP;
    }
    return mode;
}

// 1: narrowed, 0: nothing to do, -1: failed.
int Narrow(const QString& file, TPrivateKind kind)
{
    struct stat st;
    const QByteArray name = QFile::encodeName(file);
    // lstat does not follow links, so a symlink, a folder or a missing path counts as nothing to
    // do.
    if (::lstat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    const mode_t current = st.st_mode & 07777;
    // E.g. 0644 in a plain folder becomes 0600, and a record at 0664 in a shared folder becomes
    // 0640, but 0400 stays 0400. Set-ID and sticky bits are cleared as well.
    const mode_t narrowed = current & PrivateBits(file, kind);
    if (narrowed == current)
        return 0;
    return ::chmod(name.constData(), narrowed) == 0 ? 1 : -1;
}

} // namespace

bool IsGroupSharedFolder(const QString& folder)
{
    struct stat st;
    return ::stat(QFile::encodeName(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           (st.st_mode & S_ISGID) != 0;
}

QFileDevice::Permissions PrivateMode(const QString& file, TPrivateKind kind)
{
    const mode_t bits = PrivateBits(file, kind);
    QFileDevice::Permissions mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (bits & S_IRGRP)
        mode |= QFileDevice::ReadGroup;
    if (bits & S_IWGRP)
        mode |= QFileDevice::WriteGroup;
    return mode;
}

bool SetPrivateMode(const QString& file, TPrivateKind kind)
{
    return ::chmod(QFile::encodeName(file).constData(), PrivateBits(file, kind)) == 0;
}

bool MakePrivate(const QString& file, TPrivateKind kind)
{
    return Narrow(file, kind) >= 0;
}

int MakePrivateBelow(const QString& folder, const QStringList& patterns, TPrivateKind kind)
{
    int changed = 0;
    QDirIterator it(folder, patterns, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    // Files whose narrowing fails are not counted and do not stop the walk.
    while (it.hasNext())
        if (Narrow(it.next(), kind) > 0)
            ++changed;
    return changed;
}
