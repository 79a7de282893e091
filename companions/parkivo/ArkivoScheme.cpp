#include "ArkivoScheme.h"

#include "common/AppPath.h"
#include "common/IniFile.h"
#include "common/LogWriter.h"
#include "common/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

namespace parkivo {

namespace {

const QString kSection = QStringLiteral("pArkivo");
const QString kStampFormat = QStringLiteral("yyyyMMdd-HHmmss");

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
    return QFileInfo(database).completeBaseName();
}

bool SameWeek(const QDate& a, const QDate& b)
{
    int ya = 0;
    int yb = 0;
    const int wa = a.weekNumber(&ya);
    const int wb = b.weekNumber(&yb);
    return wa == wb && ya == yb;
}

// Keeps the newest `keep` of the kind (the list is newest first) and deletes the rest.
void Prune(const QList<TBackupFile>& backups, TBackupKind kind, int keep)
{
    int kept = 0;
    for (const TBackupFile& b : backups) {
        if (b.Kind != kind)
            continue;
        if (kept < std::max(keep, 0)) {
            ++kept;
            continue;
        }
        if (!QFile::remove(b.File))
            LogArkivo(QStringLiteral("Старият архив „%1“ не може да бъде изтрит.").arg(b.File));
    }
}

// A run that was killed leaves its working folder (with a whole uncompressed backup) behind; one older than a day
// belongs to no run still going.
void RemoveStaleWorkFolders(const QString& folder)
{
    const QDateTime dayAgo = QDateTime::currentDateTime().addDays(-1);
    const QFileInfoList stale =
        QDir(folder).entryInfoList({QStringLiteral(".parkivo-*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& dir : stale)
        if (dir.lastModified() < dayAgo)
            QDir(dir.absoluteFilePath()).removeRecursively();
}

} // namespace

QString TArkivoSettings::AbsoluteFolder() const
{
    const QString folder = Folder.trimmed().isEmpty() ? QStringLiteral("data/backups") : Folder.trimmed();
    return QDir::cleanPath(QDir::isAbsolutePath(folder) ? folder : AppFile(folder));
}

TArkivoSettings ReadArkivoSettings()
{
    // Read through the file itself: a missing file or key means the documented default, not zero.
    const TIniFile ini(SettingsFilePath());
    TArkivoSettings s;
    s.Enabled = ini.ReadInteger(kSection, QStringLiteral("enabled"), 1) != 0;
    s.Folder = ini.ReadString(kSection, QStringLiteral("folder"), s.Folder);
    s.Daily = std::clamp(ini.ReadInteger(kSection, QStringLiteral("daily"), s.Daily), 1, 365);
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
    return QStringLiteral("%1_%2_%3.tar.zst").arg(BaseName(database), KindText(kind), stamp.toString(kStampFormat));
}

QList<TBackupFile> ListBackups(const QString& folder, const QString& database)
{
    const QRegularExpression pattern(QStringLiteral("^%1_(daily|weekly|manual)_(\\d{8}-\\d{6})\\.tar\\.zst$")
                                         .arg(QRegularExpression::escape(BaseName(database))));
    QList<TBackupFile> result;
    const QStringList names = QDir(folder).entryList({QStringLiteral("*.tar.zst")}, QDir::Files);
    for (const QString& name : names) {
        const auto m = pattern.match(name);
        if (!m.hasMatch())
            continue;
        TBackupFile b;
        b.File = QDir(folder).filePath(name);
        b.Kind = m.captured(1) == u"daily"    ? TBackupKind::Daily
                 : m.captured(1) == u"weekly" ? TBackupKind::Weekly
                                              : TBackupKind::Manual;
        b.Stamp = QDateTime::fromString(m.captured(2), kStampFormat);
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
    if (!settings.Enabled)
        return;
    const QString folder = settings.AbsoluteFolder();
    RemoveStaleWorkFolders(folder);
    const QList<TBackupFile> before = ListBackups(folder, db.Path);
    QList<TBackupFile> today;
    bool weekHasWeekly = false;
    for (const TBackupFile& b : before) {
        if (b.Kind == TBackupKind::Daily && b.Stamp.date() == now.date())
            today.append(b);
        if (b.Kind == TBackupKind::Weekly && SameWeek(b.Stamp.date(), now.date()))
            weekHasWeekly = true;
    }

    QString newest = today.isEmpty() ? QString() : today.first().File;
    if (!beforeRun || today.isEmpty()) {
        const QString file = QDir(folder).filePath(BackupFileName(db.Path, TBackupKind::Daily, now));
        CreateBackup(db, file, progress);
        // One daily backup per day: the one made after the day's work replaces the earlier ones.
        for (const TBackupFile& b : today)
            if (b.File != file)
                QFile::remove(b.File);
        newest = file;
    }
    if (!weekHasWeekly && !newest.isEmpty()) {
        const QString weekly = QDir(folder).filePath(BackupFileName(db.Path, TBackupKind::Weekly, now));
        if (!QFile::copy(newest, weekly))
            LogArkivo(QStringLiteral("Седмичният архив „%1“ не може да бъде записан.").arg(weekly));
    }
    const QList<TBackupFile> after = ListBackups(folder, db.Path);
    Prune(after, TBackupKind::Daily, settings.Daily);
    Prune(after, TBackupKind::Weekly, settings.Weekly);
}

QString MakeManualBackup(const TArkivoSettings& settings, const TDatabaseTarget& db, const QDateTime& now,
                         const TProgressFn& progress)
{
    const QString file = QDir(settings.AbsoluteFolder()).filePath(BackupFileName(db.Path, TBackupKind::Manual, now));
    CreateBackup(db, file, progress);
    return file;
}

void LogArkivo(const QString& text)
{
    TryAppendToLog(AppFile(QStringLiteral("logs/pArkivo.log")),
                   QDateTime::currentDateTime().toString(u"dd.MM.yyyy HH:mm:ss") + QStringLiteral(" : ") + text +
                       QStringLiteral("\r\n"));
}

} // namespace parkivo
