/*
 * Carries out the update replacement as one run that checks, waits, plans and moves. RunSteps
 * validates the arguments against the installation, then calls WaitFor, MakePlan and Replace in
 * that order, and Replace calls Undo at its first failure. MakePlan only inspects the disk and
 * fills a plan, so every refusal comes before the first move. Replace records each move in a TDone
 * list that Undo walks backwards. The working folders and program come from the installation path;
 * the arguments are only compared with them.
 */
#include "companions/filora/FiloraTool.h"

#include "common/InstallPaths.h"
#include "common/LogWriter.h"
#include "common/ToolLocation.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <vector>

namespace {

// One file of the update and where it goes.
struct TPlanned
{
    // The file's path below the download folder; source, target and backup are this same path
    // below the download, application and backup folders, and it names the file in the log.
    QString relative;
    QString source;
    QString target;
    QString backup;
};

// What has been done to one planned file, so that it can be undone.
struct TDone
{
    // Points into the plan, which Replace takes by const reference and never resizes, so the
    // pointer stays valid through Undo.
    const TPlanned* file;
    // Each flag is set only after its move has succeeded, so Undo reverses exactly the moves made;
    // a step that fails between the two moves has only the first flag set.
    bool targetBackedUp = false;
    bool placed = false;
};

class TFilora
{
public:
    TFilora(const QStringList& arguments, const TFiloraSystem& system) : fArgs(arguments), fSystem(system)
    {
        if (!fSystem.move)
            fSystem.move = &MoveFile;
        if (!fSystem.processAlive)
            fSystem.processAlive = &ProcessAlive;
        // startDetached leaves the restarted program running after this tool exits.
        if (!fSystem.start)
            fSystem.start = [](const QString& exe, const QStringList& arguments, const QString& dir) {
                return QProcess::startDetached(exe, arguments, dir);
            };
    }

    int Run()
    {
        const int code = RunSteps();
        Log(QStringLiteral("Filora завърши с код %1").arg(code));
        return code;
    }

private:
    static bool MoveFile(const QString& from, const QString& to)
    {
        const QByteArray f = QFile::encodeName(from);
        const QByteArray t = QFile::encodeName(to);
        // On one file system, rename replaces an existing target at once; only EXDEV, a different
        // file system, falls back to copying.
        if (std::rename(f.constData(), t.constData()) == 0)
            return true;
        if (errno != EXDEV)
            return false;
        // Another file system: a copy keeps the permissions (the executable bits among them).
        if (!QFile::copy(from, to))
            return false;
        // A copy whose source cannot be removed is deleted again, so a failed move never leaves
        // the file in both places.
        if (!QFile::remove(from)) {
            QFile::remove(to);
            return false;
        }
        return true;
    }

    // Adds to the placed file the executable bits the replaced file had, keeping its other bits:
    // old rwxr-xr-x and new rw-r--r-- give rwxr-xr-x. A replaced symbolic link carries no bits
    // over.
    static bool KeepExecutable(const QString& older, const QString& placed)
    {
        constexpr QFileDevice::Permissions kExecutable =
            QFileDevice::ExeOwner | QFileDevice::ExeUser | QFileDevice::ExeGroup | QFileDevice::ExeOther;
        const QFileInfo old(older);
        if (old.isSymLink())
            return true;
        const QFileDevice::Permissions wanted = old.permissions() & kExecutable;
        const QFileDevice::Permissions now = QFile::permissions(placed);
        // When nothing is missing, setPermissions is not called, so a file the tool may not change
        // still passes.
        return (now & wanted) == wanted || QFile::setPermissions(placed, now | wanted);
    }

    static bool ProcessAlive(qint64 pid)
    {
        // Signal 0 only tests whether the process exists; EPERM means it exists under another
        // user, so it counts as alive.
        if (::kill(pid_t(pid), 0) != 0 && errno != EPERM)
            return false;
        // A process that has ended but whose parent has not collected it yet holds no file any more.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray line = stat.readAll();
            // The state letter follows the last ')', since the command name in parentheses may
            // itself hold ')' or blanks.
            const qsizetype afterName = line.lastIndexOf(')');
            if (afterName >= 0 && line.mid(afterName + 1).trimmed().startsWith('Z'))
                return false;
        }
        return true;
    }

    // Absolute, cleaned and ending in '/', so that IsInside cannot match a sibling with a longer
    // name: "/opt/app/" is no prefix of "/opt/app2/x".
    static QString Folder(const QString& path)
    {
        QString clean = QDir::cleanPath(QDir(path).absolutePath());
        return clean.endsWith(u'/') ? clean : clean + u'/';
    }

    static bool IsInside(const QString& path, const QString& folder) { return path.startsWith(folder); }

    void Log(const QString& text) const
    {
        // Until the installation is known there is no log folder, so the earliest failures reach
        // only stderr through Fail.
        if (fAppDir.isEmpty())
            return;
        TryAppendToLog(LogFolderOf(fAppDir) + QStringLiteral("Filora.log"),
                       QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) +
                           QStringLiteral(" : ") + text + QStringLiteral("\r\n"));
    }

    int Fail(int code, const QString& text) const
    {
        Log(text);
        std::fprintf(stderr, "Filora: %s\n", text.toUtf8().constData());
        return code;
    }

    int RunSteps()
    {
        if (!fSystem.installation.isEmpty())
            fAppDir = Folder(fSystem.installation);
        if (fAppDir.isEmpty())
            return Fail(fe_Foreign, QStringLiteral("Filora не е стартирана от папка tools/Novaup на инсталация на "
                                                   "програмата; нищо не е подменено."));
        // Index 0 is the process id, since the program name is not among the arguments.
        if (fArgs.size() < 8)
            return Fail(fe_Usage,
                        QStringLiteral("Употреба: Filora PID \"APPDIR/\" \"DOWNLOADDIR/\" batch \"EXE\" \"BACKUPDIR/\" "
                                       "ИЗЧАКВАНЕ True|False [ОПЦИЯ...]"));
        if (!QFileInfo(fArgs[1]).isDir())
            return Fail(fe_Usage, QStringLiteral("Папката на програмата %1 не съществува.").arg(fArgs[1]));
        // Only the installation Filora belongs to, with its own folders and program.
        if (Folder(QFileInfo(fArgs[1]).canonicalFilePath()) != fAppDir)
            return Fail(fe_Foreign, QStringLiteral("Отказано: папката %1 не е инсталацията, от която е стартирана "
                                                   "Filora (%2). Нищо не е подменено.")
                                        .arg(fArgs[1], fAppDir));
        fDownloadDir = fAppDir + QStringLiteral("tools/Novaup/download/");
        fBackupDir = fAppDir + QStringLiteral("backup/");
        fExecutable = fAppDir + QStringLiteral("pZorvik");
        // ResolvedToolPath lets a folder that does not exist yet be compared, resolving links only
        // in its existing part.
        if (Folder(ResolvedToolPath(fArgs[2])) != Folder(ResolvedToolPath(fDownloadDir)))
            return Fail(fe_Foreign, QStringLiteral("Отказано: %1 не е папката за обновяване %2. Нищо не е подменено.")
                                        .arg(fArgs[2], fDownloadDir));
        if (Folder(ResolvedToolPath(fArgs[5])) != Folder(ResolvedToolPath(fBackupDir)))
            return Fail(fe_Foreign, QStringLiteral("Отказано: %1 не е папката за архив %2. Нищо не е подменено.")
                                        .arg(fArgs[5], fBackupDir));
        if (ResolvedToolPath(fArgs[4]) != ResolvedToolPath(fExecutable))
            return Fail(fe_Foreign, QStringLiteral("Отказано: %1 не е програмата на инсталацията %2. Нищо не е "
                                                   "подменено.")
                                        .arg(fArgs[4], fExecutable));
        bool pidOk = false;
        const qint64 pid = fArgs[0].toLongLong(&pidOk);
        if (!pidOk || pid <= 0)
            return Fail(fe_Usage, QStringLiteral("Неправилен идентификатор на процес: %1").arg(fArgs[0]));
        if (fArgs[3].compare(u"batch", Qt::CaseInsensitive) != 0)
            return Fail(fe_Usage, QStringLiteral("Непознат режим: %1").arg(fArgs[3]));
        bool waitOk = false;
        int waitSeconds = fArgs[6].toInt(&waitOk);
        if (!waitOk)
            return Fail(fe_Usage, QStringLiteral("Неправилно време за изчакване: %1").arg(fArgs[6]));
        if (waitSeconds < 0)
            waitSeconds = fSystem.defaultWaitSeconds;
        const bool restart = fArgs[7].compare(u"True", Qt::CaseInsensitive) == 0;
        QStringList options;
        for (const QString& option : fArgs.mid(8)) {
            if (option == QStringLiteral("--unattended") || option == QStringLiteral("--assume-online") ||
                option == QStringLiteral("--assume-offline"))
                options << option;
            else
                Log(QStringLiteral("Непозната опция %1 не се предава на програмата.").arg(option));
        }

        Log(QStringLiteral("Начало: процес %1, папка %2, обновяване от %3").arg(pid).arg(fAppDir, fDownloadDir));
        // Nothing is moved while the process may still be running from these files.
        if (!WaitFor(pid, waitSeconds))
            return Fail(fe_StillRunning,
                        QStringLiteral("Процесът %1 не завърши до %2 секунди; файловете не са подменени.")
                            .arg(pid)
                            .arg(waitSeconds));

        if (QFileInfo(fDownloadDir).isDir()) {
            // The same folders as the targets are compared with: links resolved.
            fDownloadDir = Folder(QFileInfo(fDownloadDir).canonicalFilePath());
            // A backup folder that does not exist keeps its built path; Replace creates the
            // folders it needs with mkpath.
            if (QFileInfo(fBackupDir).isDir())
                fBackupDir = Folder(QFileInfo(fBackupDir).canonicalFilePath());
            std::vector<TPlanned> plan;
            // The whole plan is checked before the first move, so a refusal leaves every file as
            // it was.
            if (const QString refused = MakePlan(plan); !refused.isEmpty())
                return Fail(fe_Refused, refused + QStringLiteral(" Нищо не е подменено."));
            // Replace has already undone and logged a failure; its code is passed on and the
            // download folder is kept.
            if (const int code = Replace(plan); code != fe_Ok)
                return code;
            if (!QDir(fDownloadDir).removeRecursively())
                Log(QStringLiteral("Папката %1 не беше изтрита докрай.").arg(fDownloadDir));
        } else {
            Log(QStringLiteral("Няма папка %1: няма файлове за подмяна.").arg(fDownloadDir));
        }

        if (restart) {
            if (!fSystem.start(fExecutable, options, fAppDir))
                return Fail(fe_Restart, QStringLiteral("Програмата %1 не може да бъде стартирана.").arg(fExecutable));
            Log(QStringLiteral("Стартирана е %1 %2").arg(fExecutable, options.join(u' ')).trimmed() + u'.');
        }
        return fe_Ok;
    }

    bool WaitFor(qint64 pid, int seconds) const
    {
        // A UTC deadline is unaffected by local time changes; with 0 seconds, a process that is
        // still alive fails at once.
        const QDateTime deadline = QDateTime::currentDateTimeUtc().addSecs(seconds);
        while (fSystem.processAlive(pid)) {
            if (QDateTime::currentDateTimeUtc() >= deadline)
                return false;
            QThread::msleep(100);
        }
        return true;
    }

    static bool Skipped(const QString& relative)
    {
        if (relative.endsWith(QStringLiteral(".rar"), Qt::CaseInsensitive))
            return true;
        // .rar is skipped at any depth and .inf only at the top: "a.inf" is skipped, while
        // "x/a.inf" goes in.
        return !relative.contains(u'/') && relative.endsWith(QStringLiteral(".inf"), Qt::CaseInsensitive);
    }

    // Why the target's folder is not a safe place inside the application folder; empty when it is.
    QString CheckTargetFolder(const QString& target) const
    {
        // The deepest folder of the path that exists decides where the file really lands.
        QString folder = QFileInfo(target).absolutePath();
        // Climbs to the nearest existing ancestor; a dangling link also stops the climb and is
        // then refused as no folder.
        while (!QFileInfo::exists(folder) && !QFileInfo(folder).isSymLink())
            folder = QFileInfo(folder).absolutePath();
        const QFileInfo existing(folder);
        if (!existing.isDir())
            return QStringLiteral("На мястото на папка стои файлът %1.").arg(folder);
        // canonicalFilePath resolves links, so a folder below the application that is reached
        // through a link leading elsewhere is caught.
        const QString real = Folder(existing.canonicalFilePath());
        if (!IsInside(real, fAppDir))
            return QStringLiteral("Папката %1 води извън папката на програмата (%2).").arg(folder, real);
        return {};
    }

    QString MakePlan(std::vector<TPlanned>& plan) const
    {
        // Hidden and system entries are listed too, so nothing in the download escapes the checks.
        QDirIterator it(fDownloadDir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QFileInfo entry = it.fileInfo();
            const QString relative = entry.filePath().mid(fDownloadDir.size());
            // Links are refused before isDir and isFile, which would follow them.
            if (entry.isSymLink())
                return QStringLiteral("Символната връзка %1 в обновяването е отказана.").arg(relative);
            const QString target = fAppDir + relative;
            // The added '/' makes a target equal to the download or backup folder match too, not
            // only paths below them.
            if (IsInside(target + u'/', fDownloadDir) || IsInside(target + u'/', fBackupDir))
                return QStringLiteral("Файлът %1 би попаднал в папката на обновяването или на архива.").arg(relative);
            // Folders are only checked, never planned: Replace creates folders only when a file
            // needs them, so an empty downloaded folder is not created.
            if (entry.isDir()) {
                if (QFileInfo::exists(target) && !QFileInfo(target).isDir())
                    return QStringLiteral("На мястото на папката %1 стои файл.").arg(relative);
                continue;
            }
            if (!entry.isFile())
                return QStringLiteral("Специалният файл %1 в обновяването е отказан.").arg(relative);
            if (Skipped(relative))
                continue;
            const QFileInfo existing(target);
            // A link where the file goes is replaced like a file, moved to the backup, whatever it
            // points to.
            if (existing.isDir() && !existing.isSymLink())
                return QStringLiteral("На мястото на файла %1 стои папка.").arg(relative);
            if (const QString why = CheckTargetFolder(target); !why.isEmpty())
                return why;
            if (const QString why = CheckTargetFolder(fBackupDir + relative); !why.isEmpty())
                return why;
            plan.push_back({relative, entry.filePath(), target, fBackupDir + relative});
        }
        return {};
    }

    int Replace(const std::vector<TPlanned>& plan)
    {
        std::vector<TDone> done;
        done.reserve(plan.size());
        for (const TPlanned& file : plan) {
            // The entry is added before any move, so Undo also sees the step that fails.
            done.push_back({&file});
            TDone& step = done.back();
            const QFileInfo existing(file.target);
            // isSymLink is tested too, as exists() is false for a dangling link that still holds
            // the name.
            if (existing.exists() || existing.isSymLink()) {
                QDir().mkpath(QFileInfo(file.backup).absolutePath());
                const QFileInfo older(file.backup);
                // An older backup goes first: the move into the backup must not meet an existing
                // file, which a copy across file systems would refuse.
                if ((older.exists() || older.isSymLink()) && !QFile::remove(file.backup))
                    return Undo(done, QStringLiteral("Старият архив %1 не може да бъде изтрит.").arg(file.backup));
                if (!fSystem.move(file.target, file.backup))
                    return Undo(done, QStringLiteral("Файлът %1 не може да бъде преместен в архива.").arg(file.target));
                step.targetBackedUp = true;
            }
            QDir().mkpath(QFileInfo(file.target).absolutePath());
            if (!fSystem.move(file.source, file.target))
                return Undo(done, QStringLiteral("Файлът %1 не може да бъде поставен.").arg(file.target));
            step.placed = true;
            // A download arrives without the executable bits; a program that replaces one must stay runnable.
            if (step.targetBackedUp && !KeepExecutable(file.backup, file.target))
                return Undo(done, QStringLiteral("Файлът %1 не може да стане изпълним.").arg(file.target));
            Log(QStringLiteral("Подменен: %1").arg(file.relative));
        }
        return fe_Ok;
    }

    int Undo(std::vector<TDone>& done, const QString& reason)
    {
        Log(reason + QStringLiteral(" Връщане на подменените файлове."));
        bool complete = true;
        // Newest first. For each file, the new copy goes back to the download folder before the
        // old one returns from the backup, so neither move meets an occupied name.
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            const TPlanned& file = *it->file;
            if (it->placed && !fSystem.move(file.target, file.source)) {
                Log(QStringLiteral("Новият файл %1 не може да бъде върнат в %2.").arg(file.target, file.source));
                complete = false;
                continue; // the old file cannot go back over it
            }
            // Also reached when placed is false, which restores a file whose placement failed
            // after it was backed up.
            if (it->targetBackedUp && !fSystem.move(file.backup, file.target)) {
                Log(QStringLiteral("Файлът %1 не може да бъде върнат от архива %2.").arg(file.target, file.backup));
                complete = false;
            }
        }
        // fe_RollbackFailed takes precedence over fe_Replace, telling the caller that the
        // application folder may hold a mix of old and new files.
        if (!complete)
            return Fail(fe_RollbackFailed,
                        QStringLiteral("Част от файловете не бяха върнати; вижте редовете по-горе."));
        return Fail(fe_Replace, reason + QStringLiteral(" Всички файлове са върнати както бяха."));
    }

    QStringList fArgs;
    TFiloraSystem fSystem;
    QString fAppDir;
    QString fDownloadDir;
    QString fBackupDir;
    QString fExecutable;
};

} // namespace

int RunFilora(const QStringList& arguments, const TFiloraSystem& system)
{
    try {
        return TFilora(arguments, system).Run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Filora: %s\n", e.what());
        return fe_Replace;
    }
}
