/*
 * Keeps a second copy of the program from running for the same user. It does so with a QLockFile
 * named per user, placed in the runtime folder or else the temporary folder. DenyMultipleInstances
 * takes the lock and stores it in gLock. ReleaseInstanceLock frees it by deleting that object.
 */
#include "SingleInstance.h"

#include "ui/MessageBox.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>
#include <pwd.h>
#include <unistd.h>

namespace {

QString UserName()
{
    if (const passwd* pw = getpwuid(getuid()))
        return QString::fromLocal8Bit(pw->pw_name);
    return qEnvironmentVariable("USER");
}

QString LockFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // The runtime location can be empty. In that case the temporary folder is used, and mkpath
    // makes sure the folder exists.
    if (folder.isEmpty())
        folder = QDir::tempPath();
    QDir().mkpath(folder);
    return folder;
}

} // namespace

QString InstanceLockName()
{
    return QStringLiteral("Zorvik-P-Kelvaro-Ltd._") + UserName();
}

namespace {
QLockFile* gLock = nullptr;
}

void ReleaseInstanceLock()
{
    delete gLock; // unlocks
    gLock = nullptr;
}

bool DenyMultipleInstances()
{
    // Held until the process ends; a lock left by a crashed copy is recognised as stale and taken over.
    QLockFile*& lock = gLock;
    // A second call in the same process finds the lock already held and denies nothing.
    if (lock)
        return false;
    auto* candidate = new QLockFile(LockFolder() + u'/' + InstanceLockName());
    // With zero, age alone never makes the lock stale. Only a lock whose owning process is gone is
    // taken over.
    candidate->setStaleLockTime(0);
    // A timeout of zero makes tryLock answer at once instead of waiting for the other copy.
    if (candidate->tryLock(0)) {
        lock = candidate;
        return false;
    }
    delete candidate;
    TMessageBox::Warning(nullptr,
                         QStringLiteral("Вече има стартиран \"Zorvik - P\". Не можете да стартирате втори път!"));
    return true;
}
