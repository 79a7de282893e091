#pragma once

#include "ArkivoEngine.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>

namespace parkivo {

// The library's settings ([pArkivo] of pSettings.ini).
struct TArkivoSettings
{
    bool Enabled = true;
    QString Folder = QStringLiteral("data/backups"); // as written; relative to the application folder
    int Daily = 7;
    int Weekly = 4;

    QString AbsoluteFolder() const;
};

TArkivoSettings ReadArkivoSettings();
void WriteArkivoSettings(const TArkivoSettings& settings);

enum class TBackupKind
{
    Daily,
    Weekly,
    Manual
};

// A backup file found in the folder, known by its name "<base>_<kind>_<yyyyMMdd-HHmmss>.tar.zst".
struct TBackupFile
{
    QString File;
    TBackupKind Kind = TBackupKind::Manual;
    QDateTime Stamp;
};

// The archive name for a backup of `database` of that kind made at `stamp`.
QString BackupFileName(const QString& database, TBackupKind kind, const QDateTime& stamp);
// The backups of `database` in `folder`, newest first; files of other names are ignored.
QList<TBackupFile> ListBackups(const QString& folder, const QString& database);

// The automatic scheme, with the clock as an argument so that days can be simulated. Before the program runs
// a daily backup is made only when the day has none; after it ran, the day's backup is made anew. Each ISO week
// keeps a weekly copy. Afterwards only the newest `Daily` daily and `Weekly` weekly backups remain; manual ones
// are never deleted. A backup of a database without prescriptions never replaces or pushes out one with them, and
// the newest backup with them always stays. Working folders that interrupted runs left in the backup folder are
// removed first. Raises EArkivoError (the working database is never touched).
void RunScheme(const TArkivoSettings& settings, const TDatabaseTarget& db, bool beforeRun, const QDateTime& now,
               const TProgressFn& progress = {});

// A manual backup into the settings' folder; answers its file.
QString MakeManualBackup(const TArkivoSettings& settings, const TDatabaseTarget& db, const QDateTime& now,
                         const TProgressFn& progress = {});

// Appends a line to logs/pArkivo.log (never a password).
void LogArkivo(const QString& text);

} // namespace parkivo
