#pragma once

#include "common/Errors.h"

#include <QString>
#include <QStringList>

// The files around a local database: the journal that makes swapping a restored database in safe against a crash at
// any moment, the working folders of backups and restores, and the backups, kept copies and records that tell of an
// earlier database where none is found.

// ---------------------------------------------------------------------------------------------------------------
// Swapping a restored database in

// What a swap is about. Written as "<database>.restore-journal" (and flushed to disk) before the first rename and
// removed after the last, so that after a crash the journal and the files present tell how far the swap went.
struct TRestoreJournal
{
    QString Database; // the database file
    QString Fresh;    // the restored (and checked) file, in a working folder beside the database
    QString Kept;     // the name the old database is kept under
    QString Archive;  // the backup the fresh file came from
    qint64 FreshSize = 0;
};

QString RestoreJournalFile(const QString& database);

// Puts `Fresh` in the place of `Database`, an existing database moving to `Kept` first. The fresh file reaches the
// disk before the journal is written, the journal before the first rename. Raises EError (Bulgarian) when a rename
// fails; the steps done are then undone and the journal removed, so the database is the old one.
void SwapInRestoredDatabase(const TRestoreJournal& journal);

enum class TRestoreRecovery
{
    None,      // no journal: nothing was interrupted
    Busy,      // another running process is in the middle of the swap; nothing touched
    Completed, // the restored database is in place (the interrupted swap was finished now, or had finished)
    Reverted,  // the previous database is in place again
    Failed,    // neither could be put in place; the journal stays as a sign of the database
};

struct TRecoveryReport
{
    TRestoreRecovery Outcome = TRestoreRecovery::None;
    QString Message; // for the user, Bulgarian; empty for None and Busy
};

// Finishes a swap that a crash interrupted, or puts the previous database back when the restored file is not
// whole. Runs before anything opens the database (program start, the next restore).
TRecoveryReport RecoverInterruptedRestore(const QString& database);

// ---------------------------------------------------------------------------------------------------------------
// Working folders

// A working folder ".parkivo-XXXXXX" in `parent` for one backup or restore: owner-only, held (an exclusive lock on
// its ".owner" file) for as long as the object lives, and removed with its contents when the object goes. A process
// that dies leaves the folder behind unheld, for RemoveLeftoverWorkFolders.
class TWorkFolder
{
public:
    explicit TWorkFolder(const QString& parent);
    ~TWorkFolder();
    TWorkFolder(const TWorkFolder&) = delete;
    TWorkFolder& operator=(const TWorkFolder&) = delete;

    bool IsValid() const { return fLock >= 0; }
    QString Path() const { return fPath; }
    QString FilePath(const QString& name) const;

private:
    QString fPath;
    int fLock = -1;
};

// Removes the working folders (and write probes) in `folder` that no running process holds and that no pending
// restore journal there still needs. Answers the names removed.
QStringList RemoveLeftoverWorkFolders(const QString& folder);

// ---------------------------------------------------------------------------------------------------------------
// Backups and signs of an earlier database

// The backup folder ([pArkivo] folder of the settings, default data/backups; relative to the application folder).
QString BackupFolder();

// The backups of `database` in `folder` ("<base>_<daily|weekly|manual>_<yyyyMMdd-HHmmss>.tar.zst"), newest first.
QStringList FindBackupFiles(const QString& folder, const QString& database);
// The pattern of those names; group 1 the kind, group 2 the stamp.
QString BackupNamePattern(const QString& database);

// The copies a restore kept ("<database>.before-restore-<time>"), newest first.
QStringList BeforeRestoreCopies(const QString& database);

// What is left of an earlier database where `database` is missing.
struct TEarlierDatabase
{
    QStringList Copies;    // before-restore copies, newest first
    QStringList Backups;   // newest first
    bool Journal = false;  // a restore journal
    bool Recorded = false; // the settings record that a database was used at this place

    bool Any() const { return !Copies.isEmpty() || !Backups.isEmpty() || Journal || Recorded; }
};
TEarlierDatabase FindEarlierDatabase(const QString& database);

// Records in the settings ([database] recorded) that `database` exists here, unless that is recorded already.
void RecordDatabaseInSettings(const QString& database);

// The start found no database but signs of an earlier one: nothing was created.
class EDatabaseMissing : public EError
{
public:
    EDatabaseMissing(const QString& database, TEarlierDatabase signs);
    const QString& Database() const { return fDatabase; }
    const TEarlierDatabase& Signs() const { return fSigns; }

private:
    QString fDatabase;
    TEarlierDatabase fSigns;
};

// Appends a line to logs/Database.log: what happened to the database files (recoveries, refusals, leftovers).
void LogDatabaseFiles(const QString& text);
