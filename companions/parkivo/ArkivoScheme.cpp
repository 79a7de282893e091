/*
 * Implements the automatic backup scheme: settings in the [pArkivo] section of the settings file,
 * backup names made from the database's base name, the kind and a timestamp, and a listing that
 * reads those names back. RunScheme lists the existing backups, makes a daily backup when one is
 * due, copies the newest daily into a weekly one once per ISO week, then lists the folder again
 * and prunes daily and weekly backups separately. One TDataCheck per run caches whether each
 * archive's manifest reports data. That same cache serves both the removal of same-day dailies and
 * pruning. Manual backups use the same naming but are never passed to Prune.
 */
#include "ArkivoScheme.h"

#include "common/AppPath.h"
#include "common/IniFile.h"
#include "common/InstallPaths.h"
#include "common/LogWriter.h"
#include "common/Settings.h"
#include "db/DatabaseFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <algorithm>

namespace parkivo {

namespace {

const QString kSection = QStringLiteral("pArkivo");
// The same format writes the stamp into names and parses it back in ListBackups, so the two must
// stay identical.
const QString kStampFormat = QStringLiteral("yyyyMMdd-HHmmss");

// Manual leaves the switch and reaches the final return, so every enum value yields a text without
// a default label.
QString KindText(TBackupKind kind)
{
    switch (kind) {
    case TBackupKind::Daily:
        return QStringLiteral("daily");
    case TBackupKind::Weekly:
        return QStringLiteral("weekly");
    case TBackupKind::Manual:
        break;
    }
    return QStringLiteral("manual");
}

QString BaseName(const QString& database)
{
    // completeBaseName drops only the last suffix: "clinic.main.fdb" gives "clinic.main".
    return QFileInfo(database).completeBaseName();
}

bool SameWeek(const QDate& a, const QDate& b)
{
    // weekNumber also reports the year the ISO week belongs to, so early January days counted in
    // the previous year's last week are not mistaken for the same week a year later.
    int ya = 0;
    int yb = 0;
    const int wa = a.weekNumber(&ya);
    const int wb = b.weekNumber(&yb);
    return wa == wb && ya == yb;
}

// Whether a backup may hold the practice's data (its manifest says so, once per file and run); a backup that cannot
// be read holds nothing worth keeping.
class TDataCheck
{
public:
    bool HoldsData(const QString& file)
    {
        const auto it = fKnown.constFind(file);
        if (it != fKnown.constEnd())
            return *it;
        bool data = false;
        // An unreadable manifest counts as no data, and that answer is cached too.
        try {
            data = ReadBackupInfo(file).HoldsData();
        } catch (const EError&) {
        }
        fKnown.insert(file, data);
        return data;
    }
    // The newest backup of any kind that may hold data; empty when none.
    QString NewestWithData(const QList<TBackupFile>& backups)
    {
        // Depends on the newest-first order from ListBackups: the first match is the newest.
        for (const TBackupFile& b : backups)
            if (HoldsData(b.File))
                return b.File;
        return {};
    }

private:
    QHash<QString, bool> fKnown;
};

// Keeps the newest `keep` of the kind (the list is newest first) and deletes the rest. Backups of a database without
// prescriptions never push out ones with them: a backup with data goes only when `keep` newer ones with data of the
// kind remain, and `keepAlways` (the newest backup with data) is never deleted.
void Prune(const QList<TBackupFile>& backups, TBackupKind kind, int keep, const QString& keepAlways, TDataCheck& check)
{
    // A negative count behaves like zero.
    keep = std::max(keep, 0);
    int kept = 0;
    int keptWithData = 0;
    for (const TBackupFile& b : backups) {
        if (b.Kind != kind)
            continue;
        const bool data = check.HoldsData(b.File);
        // With keep=2 and dailies newest first A(no data), B(no data), C(data), D(data), E(data):
        // A and B fill `kept`, C and D are kept because only 0 and then 1 backups with data had
        // been kept, and E is deleted unless it is keepAlways.
        if (kept < keep || (data && keptWithData < keep) || b.File == keepAlways) {
            ++kept;
            keptWithData += data ? 1 : 0;
            continue;
        }
        // A failed delete is only logged, and pruning goes on with the next file.
        if (!QFile::remove(b.File))
            LogArkivo(QStringLiteral("Старият архив „%1“ не може да бъде изтрит.").arg(b.File));
    }
}

} // namespace

QString TArkivoSettings::AbsoluteFolder() const
{
    // A blank setting falls back to the default folder before it is resolved and cleaned.
    const QString folder = Folder.trimmed().isEmpty() ? QStringLiteral("data/backups") : Folder.trimmed();
    return QDir::cleanPath(DataFile(folder));
}

TArkivoSettings ReadArkivoSettings()
{
    // Read through the file itself: a missing file or key means the documented default, not zero.
    const TIniFile ini(SettingsFilePath());
    TArkivoSettings s;
    // Any nonzero value switches the scheme on.
    s.Enabled = ini.ReadInteger(kSection, QStringLiteral("enabled"), 1) != 0;
    s.Folder = ini.ReadString(kSection, QStringLiteral("folder"), s.Folder);
    s.Daily = std::clamp(ini.ReadInteger(kSection, QStringLiteral("daily"), s.Daily), 1, 365);
    // Weekly may be 0, and then Prune deletes every weekly backup except the newest backup with
    // data. Daily never drops below 1.
    s.Weekly = std::clamp(ini.ReadInteger(kSection, QStringLiteral("weekly"), s.Weekly), 0, 520);
    return s;
}

void WriteArkivoSettings(const TArkivoSettings& settings)
{
    TIniFile ini(SettingsFilePath());
    ini.WriteInteger(kSection, QStringLiteral("enabled"), settings.Enabled ? 1 : 0);
    ini.WriteString(kSection, QStringLiteral("folder"), settings.Folder);
    ini.WriteInteger(kSection, QStringLiteral("daily"), settings.Daily);
    ini.WriteInteger(kSection, QStringLiteral("weekly"), settings.Weekly);
    ini.UpdateFile();
}

QString BackupFileName(const QString& database, TBackupKind kind, const QDateTime& stamp)
{
    // Database "/x/zorvik.fdb" with kind Daily gives "zorvik_daily_<stamp>.tar.zst".
    return QStringLiteral("%1_%2_%3.tar.zst").arg(BaseName(database), KindText(kind), stamp.toString(kStampFormat));
}

QList<TBackupFile> ListBackups(const QString& folder, const QString& database)
{
    const QRegularExpression pattern(BackupNamePattern(database));
    QList<TBackupFile> result;
    const QStringList names = QDir(folder).entryList({QStringLiteral("*.tar.zst")}, QDir::Files);
    for (const QString& name : names) {
        const auto m = pattern.match(name);
        if (!m.hasMatch())
            continue;
        TBackupFile b;
        b.File = QDir(folder).filePath(name);
        // Any captured kind other than daily or weekly is read as manual.
        b.Kind = m.captured(1) == u"daily"    ? TBackupKind::Daily
                 : m.captured(1) == u"weekly" ? TBackupKind::Weekly
                                              : TBackupKind::Manual;
        b.Stamp = QDateTime::fromString(m.captured(2), kStampFormat);
        // Names whose stamp does not parse are dropped.
        if (b.Stamp.isValid())
            result.append(b);
    }
    std::sort(result.begin(), result.end(),
              [](const TBackupFile& a, const TBackupFile& b) { return a.Stamp > b.Stamp; });
    return result;
}

void RunScheme(const TArkivoSettings& settings, const TDatabaseTarget& db, bool beforeRun, const QDateTime& now,
               const TProgressFn& progress)
{
    // When the scheme is off, even the leftover cleanup is skipped.
    if (!settings.Enabled)
        return;
    const QString folder = settings.AbsoluteFolder();
    if (QDir(folder).exists())
        RemoveLeftoverWorkFolders(folder);
    TDataCheck check;
    // This list is taken before anything is created, so `today` holds only earlier backups of
    // today.
    const QList<TBackupFile> before = ListBackups(folder, db.Path);
    QList<TBackupFile> today;
    bool weekHasWeekly = false;
    for (const TBackupFile& b : before) {
        if (b.Kind == TBackupKind::Daily && b.Stamp.date() == now.date())
            today.append(b);
        if (b.Kind == TBackupKind::Weekly && SameWeek(b.Stamp.date(), now.date()))
            weekHasWeekly = true;
    }

    // Before the run, with a daily of today present, the newest of those is the source for the
    // weekly copy.
    QString newest = today.isEmpty() ? QString() : today.first().File;
    // Before the run a daily is made only if today has none. After the run one is always made.
    if (!beforeRun || today.isEmpty()) {
        const QString file = QDir(folder).filePath(BackupFileName(db.Path, TBackupKind::Daily, now));
        // If this throws, the earlier dailies stay and no weekly copy or pruning happens.
        const TBackupInfo made = CreateBackup(db, file, progress);
        // One daily backup per day: the one made after the day's work replaces the earlier ones — unless it holds no
        // prescriptions and they do.
        for (const TBackupFile& b : today)
            if (b.File != file && (made.HoldsData() || !check.HoldsData(b.File)))
                QFile::remove(b.File);
        newest = file;
    }
    if (!weekHasWeekly && !newest.isEmpty()) {
        const QString weekly = QDir(folder).filePath(BackupFileName(db.Path, TBackupKind::Weekly, now));
        // A failed copy is logged and the run goes on to pruning.
        if (!QFile::copy(newest, weekly))
            LogArkivo(QStringLiteral("Седмичният архив „%1“ не може да бъде записан.").arg(weekly));
    }
    // Listed again so that the new daily and weekly are counted and the removed dailies are gone.
    const QList<TBackupFile> after = ListBackups(folder, db.Path);
    // Taken over all kinds, so a manual backup may be the newest with data, and then nothing in
    // the daily or weekly sets is protected by it.
    const QString newestWithData = check.NewestWithData(after);
    Prune(after, TBackupKind::Daily, settings.Daily, newestWithData, check);
    Prune(after, TBackupKind::Weekly, settings.Weekly, newestWithData, check);
}

QString MakeManualBackup(const TArkivoSettings& settings, const TDatabaseTarget& db, const QDateTime& now,
                         const TProgressFn& progress)
{
    const QString file = QDir(settings.AbsoluteFolder()).filePath(BackupFileName(db.Path, TBackupKind::Manual, now));
    // Only the manual kind is written here, so Prune never touches the result.
    CreateBackup(db, file, progress);
    return file;
}

void LogArkivo(const QString& text)
{
    // Each entry is a timestamp, " : ", the text and a CRLF line end.
    TryAppendToLog(LogFile(QStringLiteral("pArkivo.log")),
                   QDateTime::currentDateTime().toString(u"dd.MM.yyyy HH:mm:ss") + QStringLiteral(" : ") + text +
                       QStringLiteral("\r\n"));
}

} // namespace parkivo
