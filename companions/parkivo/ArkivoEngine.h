#pragma once

#include "common/Errors.h"

#include <QDateTime>
#include <QString>
#include <functional>

namespace parkivo {

// A failure the user must read: the message is Bulgarian and names what to do. Nothing was replaced.
class EArkivoError : public EError
{
public:
    using EError::EError;
};

struct TDatabaseTarget
{
    QString Path; // local database file
    QString User;
    QString Password;
};

enum class TWorkMode
{
    Backup = 0,
    Restore = 1
};

// p in percent, the file being worked on, the kind of work.
using TProgressFn = std::function<void(double p, const QString& file, TWorkMode mode)>;

// What the manifest of a backup archive says, plus the archive's own file facts.
struct TBackupInfo
{
    QString File;           // the archive's full path
    qint64 Size = 0;        // of the archive
    QDateTime Created;      // local time the backup was made
    QString Application;    // "Zorvik-P"; empty in archives of older versions
    QString ProgramVersion; // "2.03"
    QString Ods;            // "12.0"
    QString Database;       // file name of the database it came from
    QString Sha256;         // of the .fbk inside, lower-case hex
    qint64 FbkSize = 0;
    int Tables = 0; // user tables, for the progress of a restore
    // Prescriptions in the database backed up; -1 when unknown (no prescription table, an archive of an older
    // version). The automatic scheme never lets a backup without them push out one with them.
    qint64 Prescriptions = -1;

    // A backup that may hold the practice's data: prescriptions, or unknown.
    bool HoldsData() const { return Prescriptions != 0; }
};

// Backs the database up into `archive` (created; an existing file is replaced only when the new one is
// complete). Raises EArkivoError with a Bulgarian message on every failure; a half-written archive is removed, and
// so is the working folder. Working folders that interrupted runs left in the archive's folder go first.
TBackupInfo CreateBackup(const TDatabaseTarget& db, const QString& archive, const TProgressFn& progress = {});

// Reads the manifest only (fast). Raises EArkivoError when the file is not a backup of ours.
TBackupInfo ReadBackupInfo(const QString& archive);

// Restores `archive` over the database: the manifest and the checksum are verified first, the backup is
// restored into a new file beside the database and opened; only then the database is replaced, the old file
// kept beside it as "<name>.before-restore-<time>". The swap is journalled (db/DatabaseFiles.h): a crash at any
// moment leaves the old or the restored database after the next start. Any failure leaves the database file as it
// was. Answers the name the old database was kept under (empty when there was none).
QString RestoreBackup(const TDatabaseTarget& db, const QString& archive, const TProgressFn& progress = {});

// The lower-case hex SHA-256 of a file; raises EArkivoError when it cannot be read.
QString FileSha256(const QString& file);

} // namespace parkivo
