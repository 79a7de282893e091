/*
 * Manages the database file during a restore, along with the files kept around it. A restore swaps
 * a fresh file in through renames that never replace anything. The swap is guided by a journal
 * that is written whole before the first rename and removed after the last, so
 * RecoverInterruptedRestore can finish or undo a swap cut short. TWorkFolder gives each run a
 * folder whose owner file stays locked while the run lives, and RemoveLeftoverWorkFolders clears
 * unlocked ones, sparing those a journal still needs. The rest finds backups and before-restore
 * copies, records the database path in the settings, and gathers these signs into EDatabaseMissing
 * when the database is absent.
 */
#include "db/DatabaseFiles.h"

#include "common/AppPath.h"
#include "common/IniFile.h"
#include "common/InstallPaths.h"
#include "common/LogWriter.h"
#include "common/PrivateFiles.h"
#include "common/Settings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Every working folder and write probe starts with this prefix, which is how
// RemoveLeftoverWorkFolders finds them.
const QString kWorkPrefix = QStringLiteral(".parkivo-");
const QString kOwnerFile = QStringLiteral(".owner");
const QString kJournalSuffix = QStringLiteral(".restore-journal");
// A working folder or probe without an owner file is taken for abandoned only after this long: a run creates the
// owner file right after the folder.
constexpr qint64 kUnownedGraceSecs = 60;

QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

// Flushes a file's or a folder's entries to the disk. A rename is durable once its folder is flushed.
void Sync(const QString& path)
{
    // Failures to open or flush are ignored; the caller is not told.
    const int fd = ::open(Native(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

void SyncFolderOf(const QString& file)
{
    Sync(QFileInfo(file).absolutePath());
}

// A rename that never replaces a file that exists.
bool RenameNoReplace(const QString& from, const QString& to)
{
    // Fails when the target already exists, so no step of a swap can overwrite a database or a
    // journal.
    return ::renameat2(AT_FDCWD, Native(from).constData(), AT_FDCWD, Native(to).constData(), RENAME_NOREPLACE) == 0;
}

QString FileName(const QString& path)
{
    return QFileInfo(path).fileName();
}

// ---------------------------------------------------------------------------------------------------------------
// The journal: key=value lines, UTF-8.

QString JournalText(const TRestoreJournal& j)
{
    // FreshSize is the byte size the fresh file must have; recovery uses it to tell a whole copy
    // from a partial one.
    return QStringLiteral("database=%1\nfresh=%2\nkept=%3\narchive=%4\nfreshsize=%5\n")
        .arg(j.Database, j.Fresh, j.Kept, j.Archive)
        .arg(j.FreshSize);
}

std::optional<TRestoreJournal> ReadJournal(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    TRestoreJournal j;
    bool sized = false;
    // Only the first '=' splits a line, so a value may itself hold '='. Lines with no key are
    // skipped, unknown keys are ignored, and a repeated key keeps its last value.
    for (const QString& line : QString::fromUtf8(f.readAll()).split(u'\n')) {
        const int eq = line.indexOf(u'=');
        if (eq <= 0)
            continue;
        const QString key = line.left(eq);
        const QString value = line.mid(eq + 1);
        if (key == u"database")
            j.Database = value;
        else if (key == u"fresh")
            j.Fresh = value;
        else if (key == u"kept")
            j.Kept = value;
        else if (key == u"archive")
            j.Archive = value;
        else if (key == u"freshsize")
            j.FreshSize = value.toLongLong(&sized);
    }
    // Archive may be empty. A missing path, or a size that did not parse, makes the whole journal
    // count as unreadable.
    if (j.Database.isEmpty() || j.Fresh.isEmpty() || j.Kept.isEmpty() || !sized)
        return std::nullopt;
    return j;
}

// Written whole or not at all: a temporary file, flushed, renamed over, the folder flushed.
void WriteJournal(const TRestoreJournal& j)
{
    const QString file = RestoreJournalFile(j.Database);
    const QString temporary = file + QStringLiteral(".tmp");
    QFile out(temporary);
    const QByteArray text = JournalText(j).toUtf8();
    // The content is fsynced before the rename publishes it, so the journal's name never points at
    // unwritten data.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate, PrivateMode(temporary)) ||
        out.write(text) != text.size() || !out.flush() || ::fsync(out.handle()) != 0) {
        out.close();
        QFile::remove(temporary);
        throw EError(QStringLiteral("Дневникът на възстановяването „%1“ не може да бъде записан (%2). "
                                    "Базата данни не е променена.")
                         .arg(file, out.errorString()));
    }
    out.close();
    // Fails if a journal already exists under that name, which stops the swap before the database
    // is touched.
    if (!RenameNoReplace(temporary, file)) {
        QFile::remove(temporary);
        throw EError(QStringLiteral("Дневникът на възстановяването „%1“ не може да бъде записан. "
                                    "Базата данни не е променена.")
                         .arg(file));
    }
    SyncFolderOf(file);
}

void RemoveJournal(const QString& database)
{
    ::unlink(Native(RestoreJournalFile(database)).constData());
    // Flushes the database's folder, where the journal lives, so the removal is durable.
    SyncFolderOf(database);
}

// The owner file of a working folder is locked by the process working in it.
bool IsHeld(const QString& workFolder)
{
    const int fd = ::open(Native(workFolder + u'/' + kOwnerFile).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The lock is only probed. A lock held elsewhere makes flock fail with EWOULDBLOCK; if this
    // probe takes the lock instead, closing fd drops it again. A missing owner file counts as not
    // held.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

bool RecentlyChanged(const QFileInfo& info)
{
    // True when the entry was modified less than kUnownedGraceSecs (60 s) ago.
    return info.lastModified().secsTo(QDateTime::currentDateTime()) < kUnownedGraceSecs;
}

QString CompletedText(const TRestoreJournal& j)
{
    QString text = QStringLiteral("Възстановяването на базата данни от архива „%1“ беше прекъснато и е довършено: "
                                  "програмата работи с възстановената база данни.")
                       .arg(FileName(j.Archive));
    // The kept copy is named only if it exists; there is none when no database stood there before
    // the swap.
    if (QFileInfo::exists(j.Kept))
        text += QStringLiteral("\nПредишната база данни е запазена като „%1“.").arg(QDir::toNativeSeparators(j.Kept));
    return text;
}

QString RevertedText(const TRestoreJournal& j)
{
    return QStringLiteral("Възстановяването на базата данни от архива „%1“ беше прекъснато, преди да завърши. "
                          "Базата данни е такава, каквато беше преди него; можете да възстановите архива отново.")
        .arg(FileName(j.Archive));
}

TRecoveryReport Report(TRestoreRecovery outcome, const QString& message)
{
    LogDatabaseFiles(message);
    return TRecoveryReport{outcome, message};
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Swap and recovery

QString RestoreJournalFile(const QString& database)
{
    return database + kJournalSuffix;
}

void SwapInRestoredDatabase(const TRestoreJournal& j)
{
    // The fresh file is flushed before the journal names it.
    Sync(j.Fresh);
    // Journal first: from here on, a crash always leaves a journal that RecoverInterruptedRestore
    // can act on.
    WriteJournal(j);
    const bool hadDatabase = QFileInfo::exists(j.Database);
    // The current database moves aside to Kept. On failure nothing has changed, so the journal is
    // removed and the caller is told the database is untouched.
    if (hadDatabase && !RenameNoReplace(j.Database, j.Kept)) {
        RemoveJournal(j.Database);
        throw EError(QStringLiteral("Базата данни „%1“ не може да бъде заменена (заета ли е?). Тя не е променена.")
                         .arg(QDir::toNativeSeparators(j.Database)));
    }
    // The fresh file takes the database's name.
    if (!RenameNoReplace(j.Fresh, j.Database)) {
        // Undone before the journal goes: should the process die here, the journal still leads back.
        if (hadDatabase && !RenameNoReplace(j.Kept, j.Database))
            throw EError(QStringLiteral("Базата данни „%1“ не може да бъде заменена, а предишната не може да бъде "
                                        "върната на мястото ѝ; тя е запазена като „%2“.")
                             .arg(QDir::toNativeSeparators(j.Database), QDir::toNativeSeparators(j.Kept)));
        // Kept is back under the database name, and this is flushed before the journal goes.
        SyncFolderOf(j.Database);
        RemoveJournal(j.Database);
        throw EError(QStringLiteral("Базата данни „%1“ не може да бъде заменена. Тя не е променена.")
                         .arg(QDir::toNativeSeparators(j.Database)));
    }
    // Flushed before the journal is removed, so after a crash either the journal or the finished
    // swap is on disk.
    SyncFolderOf(j.Database);
    SetPrivateMode(j.Database, TPrivateKind::Database);
    RemoveJournal(j.Database);
}

TRecoveryReport RecoverInterruptedRestore(const QString& database)
{
    // With no database path, there is no journal to look for.
    if (database.isEmpty())
        return {};
    const QString journalFile = RestoreJournalFile(database);
    // A journal that never got its name never counted: the swap had not begun.
    QFile::remove(journalFile + QStringLiteral(".tmp"));
    if (!QFileInfo::exists(journalFile))
        return {};

    const std::optional<TRestoreJournal> read = ReadJournal(journalFile);
    // An unreadable journal next to an existing database is dropped. With no database there is
    // nothing to fall back on, so the failure is reported and the journal is kept.
    if (!read) {
        if (QFileInfo::exists(database)) {
            RemoveJournal(database);
            LogDatabaseFiles(QStringLiteral("Нечетим дневник на възстановяване до налична база данни „%1“ е премахнат.")
                                 .arg(database));
            return {};
        }
        return Report(TRestoreRecovery::Failed,
                      QStringLiteral("Възстановяването на базата данни беше прекъснато, а дневникът му „%1“ не може да "
                                     "бъде прочетен. Базата данни „%2“ липсва.")
                          .arg(QDir::toNativeSeparators(journalFile), QDir::toNativeSeparators(database)));
    }
    TRestoreJournal j = *read;
    // The caller's path wins over the one stored in the journal.
    j.Database = database;
    // A locked working folder belongs to a run that is still going, so nothing is touched and Busy
    // is returned.
    if (IsHeld(QFileInfo(j.Fresh).absolutePath()))
        return TRecoveryReport{TRestoreRecovery::Busy, {}};

    const bool haveDatabase = QFileInfo::exists(database);
    const QFileInfo fresh(j.Fresh);
    // Whole means a plain file of exactly the journaled size; anything else is never swapped in.
    const bool freshWhole = fresh.isFile() && fresh.size() == j.FreshSize;

    // Database present and fresh file gone: both renames had happened.
    if (haveDatabase && !fresh.exists()) {
        // Only the journal's removal was missing.
        SetPrivateMode(database, TPrivateKind::Database);
        RemoveJournal(database);
        return Report(TRestoreRecovery::Completed, CompletedText(j));
    }
    // Database present but the fresh file is not whole: the database is left as it is and only the
    // journal goes.
    if (haveDatabase && !freshWhole) {
        RemoveJournal(database);
        return Report(TRestoreRecovery::Reverted, RevertedText(j));
    }
    // If the database cannot be moved aside, it stays where it is and the restore counts as
    // reverted.
    if (haveDatabase && !RenameNoReplace(database, j.Kept)) {
        RemoveJournal(database);
        return Report(TRestoreRecovery::Reverted, RevertedText(j));
    }
    SyncFolderOf(database);
    // The database name is now free, either moved to Kept or never used, and a whole fresh file
    // takes it.
    if (freshWhole && RenameNoReplace(j.Fresh, database)) {
        SyncFolderOf(database);
        SetPrivateMode(database, TPrivateKind::Database);
        RemoveJournal(database);
        return Report(TRestoreRecovery::Completed, CompletedText(j));
    }
    // Otherwise Kept, if present, goes back. For example, no database and a partial fresh file end
    // here: Kept is renamed back and the result is Reverted.
    if (QFileInfo::exists(j.Kept) && RenameNoReplace(j.Kept, database)) {
        SyncFolderOf(database);
        RemoveJournal(database);
        return Report(TRestoreRecovery::Reverted, RevertedText(j));
    }
    // Neither file could be placed; the journal stays, so the next start tries again.
    return Report(TRestoreRecovery::Failed,
                  QStringLiteral("Възстановяването на базата данни от архива „%1“ беше прекъснато и нито "
                                 "възстановената, нито предишната база данни може да бъде поставена на мястото ѝ "
                                 "(„%2“). Нищо не е създадено на нейно място.")
                      .arg(FileName(j.Archive), QDir::toNativeSeparators(database)));
}

// ---------------------------------------------------------------------------------------------------------------
// Working folders

TWorkFolder::TWorkFolder(const QString& parent)
{
    // Each failure returns before fPath and fLock are set, and QTemporaryDir removes its folder as
    // it goes out of scope, so the object owns no folder.
    if (!QDir().mkpath(parent))
        return;
    // QTemporaryDir replaces XXXXXX with a unique suffix, giving a name that starts with
    // kWorkPrefix.
    QTemporaryDir dir(parent + u'/' + kWorkPrefix + QStringLiteral("XXXXXX"));
    if (!dir.isValid())
        return;
    const QString owner = dir.filePath(kOwnerFile);
    const int fd = ::open(Native(owner).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // The exclusive lock is what IsHeld detects. It lasts until the destructor closes fd.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return;
    }
    // Auto-removal is turned off so the folder outlives the QTemporaryDir; the destructor removes
    // it instead.
    dir.setAutoRemove(false);
    fPath = dir.path();
    fLock = fd;
}

TWorkFolder::~TWorkFolder()
{
    if (fLock < 0)
        return;
    // The folder is removed before the lock is dropped.
    QDir(fPath).removeRecursively();
    ::close(fLock);
}

QString TWorkFolder::FilePath(const QString& name) const
{
    return fPath + u'/' + name;
}

QStringList RemoveLeftoverWorkFolders(const QString& folder)
{
    QStringList removed;
    const QDir dir(folder);
    // Hidden is needed because the prefix starts with a dot. Files match as well as folders, which
    // covers the write probes.
    const QFileInfoList entries =
        dir.entryInfoList({kWorkPrefix + u'*'}, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (entries.isEmpty())
        return removed;
    // A restore whose swap is still to be recovered needs its fresh file.
    QStringList needed;
    // Each readable journal in this folder names a fresh file whose working folder must survive
    // until recovery.
    for (const QFileInfo& journal : dir.entryInfoList({u'*' + kJournalSuffix}, QDir::Files | QDir::Hidden))
        if (const auto j = ReadJournal(journal.absoluteFilePath()))
            needed.append(QFileInfo(j->Fresh).absolutePath());
    for (const QFileInfo& entry : entries) {
        const QString path = entry.absoluteFilePath();
        // A symbolic link that matches the prefix is removed as a file, not followed.
        if (entry.isDir() && !entry.isSymLink()) {
            if (needed.contains(path) || IsHeld(path))
                continue;
            // A folder without an owner file may be one that is being made (its owner file comes right after it);
            // an empty one is worth nothing either way.
            const bool empty =
                QDir(path).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            // For example, a non-empty folder without an owner file that changed 10 seconds ago is
            // kept; once 60 seconds have passed, it is removed.
            if (!empty && !QFileInfo::exists(path + u'/' + kOwnerFile) && RecentlyChanged(entry))
                continue;
            if (QDir(path).removeRecursively())
                removed.append(entry.fileName());
        } else if (QFile::remove(path)) {
            // A write probe lives for a moment only; taking one from under a running check makes no difference.
            removed.append(entry.fileName());
        }
    }
    if (!removed.isEmpty())
        LogDatabaseFiles(
            QStringLiteral("Премахнати работни папки от прекъснато архивиране или възстановяване в „%1“: %2")
                .arg(QDir::toNativeSeparators(folder), removed.join(QStringLiteral(", "))));
    return removed;
}

// ---------------------------------------------------------------------------------------------------------------
// Backups and signs

QString BackupFolder()
{
    // A missing or blank setting falls back to "data/backups".
    QString folder = ReadKeyString(QStringLiteral("pArkivo"), QStringLiteral("folder")).trimmed();
    if (folder.isEmpty())
        folder = QStringLiteral("data/backups");
    return QDir::cleanPath(DataFile(folder));
}

QString BackupNamePattern(const QString& database)
{
    // For main.fdb the name must start with "main_", followed by daily, weekly or manual and a
    // stamp of 8 and 6 digits. The base name is escaped, so a dot in it matches only a dot.
    return QStringLiteral("^%1_(daily|weekly|manual)_(\\d{8}-\\d{6})\\.tar\\.zst$")
        .arg(QRegularExpression::escape(QFileInfo(database).completeBaseName()));
}

QStringList FindBackupFiles(const QString& folder, const QString& database)
{
    const QRegularExpression pattern(BackupNamePattern(database));
    QList<std::pair<QString, QString>> found; // stamp, file
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*.tar.zst")}, QDir::Files)) {
        const auto m = pattern.match(name);
        if (m.hasMatch())
            found.append({m.captured(2), QDir(folder).filePath(name)});
    }
    // Sorted by stamp in descending order. Fixed-width digit stamps order the same as strings and
    // as numbers.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QStringList files;
    for (const auto& f : found)
        files.append(f.second);
    return files;
}

QStringList BeforeRestoreCopies(const QString& database)
{
    const QFileInfo info(database);
    const QString prefix = info.fileName() + QStringLiteral(".before-restore-");
    // Names are sorted in reverse, and MissingText shows the first of them.
    QStringList names = QDir(info.absolutePath()).entryList({prefix + u'*'}, QDir::Files, QDir::Name | QDir::Reversed);
    QStringList files;
    for (const QString& name : names)
        files.append(QDir(info.absolutePath()).filePath(name));
    return files;
}

namespace {

const QString kDatabaseSection = QStringLiteral("database");
const QString kRecordedKey = QStringLiteral("recorded");

// Inside the data folder the record is relative, so that it still holds for a folder moved whole.
QString RecordedForm(const QString& database)
{
    const QString app = QDir::cleanPath(DataFolder());
    const QString clean = QDir::cleanPath(database);
    // For example, with data folder /opt/app/data, /opt/app/data/db/main.fdb is recorded as
    // "db/main.fdb" and /srv/main.fdb as it stands. The '/' keeps /opt/app/data2 from counting as
    // inside.
    return clean.startsWith(app + u'/') ? clean.mid(app.size() + 1) : clean;
}

} // namespace

TEarlierDatabase FindEarlierDatabase(const QString& database)
{
    TEarlierDatabase signs;
    signs.Copies = BeforeRestoreCopies(database);
    signs.Backups = FindBackupFiles(BackupFolder(), database);
    signs.Journal = QFileInfo::exists(RestoreJournalFile(database));
    // The setting is compared in the same recorded form that RecordDatabaseInSettings writes.
    signs.Recorded = ReadKeyString(kDatabaseSection, kRecordedKey).trimmed() == RecordedForm(database);
    return signs;
}

void RecordDatabaseInSettings(const QString& database)
{
    TIniFile ini(SettingsFilePath());
    // Nothing is written when there is no settings file yet, or when the value already matches.
    if (!ini.Existed() || ini.ReadString(kDatabaseSection, kRecordedKey).trimmed() == RecordedForm(database))
        return;
    ini.WriteString(kDatabaseSection, kRecordedKey, RecordedForm(database));
    // A failed save is only logged; recording the path never stops the caller.
    try {
        ini.UpdateFile();
    } catch (const EError& e) {
        LogDatabaseFiles(e.Message());
    }
}

namespace {

QString MissingText(const QString& database, const TEarlierDatabase& signs)
{
    QStringList what;
    // Only the first entry of each list is named, and the parts are joined with "; ".
    if (!signs.Backups.isEmpty())
        what.append(QStringLiteral("архиви (най-новият: „%1“)").arg(FileName(signs.Backups.first())));
    if (!signs.Copies.isEmpty())
        what.append(QStringLiteral("запазено копие „%1“").arg(FileName(signs.Copies.first())));
    if (signs.Journal)
        what.append(QStringLiteral("незавършено възстановяване"));
    if (signs.Recorded)
        what.append(QStringLiteral("запис в настройките, че тук е имало база данни"));
    return QStringLiteral("Базата данни „%1“ липсва, а има следи от по-ранна: %2. Нова празна база данни не е "
                          "създадена.")
        .arg(QDir::toNativeSeparators(database), what.join(QStringLiteral("; ")));
}

} // namespace

EDatabaseMissing::EDatabaseMissing(const QString& database, TEarlierDatabase signs)
    : EError(MissingText(database, signs)), fDatabase(database), fSigns(std::move(signs))
{
}

void LogDatabaseFiles(const QString& text)
{
    // Each entry is one line, prefixed with the date and time and ended with CRLF.
    TryAppendToLog(LogFile(QStringLiteral("Database.log")),
                   QDateTime::currentDateTime().toString(u"dd.MM.yyyy HH:mm:ss") + QStringLiteral(" : ") + text +
                       QStringLiteral("\r\n"));
}
