/*
 * Runs one update pass: it fetches an INI control file from a web address or a local folder,
 * checks its detached signature, validates it, decides whether a new version exists, carries out
 * its instructions, and downloads the listed files. Files are gathered in a private stage folder,
 * checked by SHA-256 (archives are unpacked through an external UnRAR and checked entry by entry),
 * and moved into the download folder only when every one of them arrived intact. Run fixes the
 * order of the steps: CheckControlSignature must set fSigned before ValidateControl reads it, and
 * ValidateControl must pass before any other key is used. Shared members carry state between
 * steps: the control folder and path, the stage and its ok flag, the size limit for the next
 * fetch, the per-file archive expectations and the lazily created transfer. Closing, or the catch
 * in Run, removes the temporary folders, and RestartCheck may then hand off to the upd helper and
 * close the application.
 */
#include "WebUpdate.h"

#include "UpdateChecks.h"
#include "WebTransfer.h"
#include "common/IniFile.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>

namespace {

// Name of the control file's main INI section, read by validation, version decision and file
// processing alike.
const QString kUpdate = QStringLiteral("update");

// The part of an address after its last "/" or "\".
QString LastPart(const QString& address)
{
    const qsizetype slash = std::max(address.lastIndexOf(u'/'), address.lastIndexOf(u'\\'));
    return address.mid(slash + 1);
}

QString WithSlash(const QString& folder)
{
    // An empty folder stays empty, so "WithSlash(folder) + name" gives a bare name rather than
    // "/name".
    return folder.isEmpty() || folder.endsWith(u'/') ? folder : folder + u'/';
}

void MakeWritable(const QString& path)
{
    // Adds the owner write bit so that the remove in MoveOver can succeed on a read-only target; a
    // missing file is left alone.
    QFile file(path);
    if (file.exists())
        file.setPermissions(file.permissions() | QFileDevice::WriteOwner);
}

// Moves a finished file over its target; across file systems by copy.
bool MoveOver(const QString& from, const QString& to)
{
    // The target is removed first because QFile::rename does not overwrite an existing file; by
    // the time the copy fallback runs, the old target is already gone.
    MakeWritable(to);
    QFile::remove(to);
    if (QFile::rename(from, to))
        return true;
    if (!QFile::copy(from, to)) {
        // A failed copy may leave a partial target behind, which is removed so no half-written
        // file stays in place.
        QFile::remove(to);
        return false;
    }
    // The source is deleted only after a successful copy, so that in both branches the file ends
    // up only at `to`.
    QFile::remove(from);
    return true;
}

void ProcessPendingEvents()
{
    // Events are pumped only when an application object exists, so the engine can also run without
    // one.
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

// Bytes free where `folder` is or would be created.
qint64 FreeBytesFor(const QString& folder)
{
    // QStorageInfo needs an existing path, so this climbs to the nearest existing ancestor or to
    // the root.
    QFileInfo info(folder);
    while (!info.exists() && info.absoluteFilePath() != QDir::rootPath())
        info = QFileInfo(info.absolutePath());
    const QStorageInfo storage(info.absoluteFilePath());
    // -1 means the free space is unknown; ProcessFiles and Download skip their space checks on a
    // negative value.
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

} // namespace

TWebUpdate::TWebUpdate() = default;
TWebUpdate::~TWebUpdate()
{
    // An engine destroyed in the middle of a run still removes its stage and control folders.
    RemoveStage();
    RemoveControlFile();
}

void TWebUpdate::Status(const QString& text, int errorCode)
{
    // The middle argument is always 0 here; only the text and the error code vary.
    if (OnStatus)
        OnStatus(text, 0, errorCode);
}

bool TWebUpdate::Cancelled()
{
    // The callback sets the flag through a reference; without a callback a run is never cancelled.
    bool cancel = false;
    if (OnProgressCancel)
        OnProgressCancel(cancel);
    return cancel;
}

// OnConvertPrefix sees the raw text first, then {WIN}, {APP} and {TMP} (any case) become the root,
// current and temp folders. A name in braces that is not one of these is copied unchanged, braces
// included.
QString TWebUpdate::ConvertPrefix(const QString& text)
{
    QString result = text;
    if (OnConvertPrefix)
        OnConvertPrefix(result);
    // The character class keeps braces from nesting, so "{A{TMP}}" only matches "{TMP}".
    static const QRegularExpression braces(QStringLiteral("\\{([^{}]*)\\}"));
    QString out;
    qsizetype from = 0;
    for (auto it = braces.globalMatch(result); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += result.mid(from, m.capturedStart() - from);
        const QString name = m.captured(1).toUpper();
        QString folder;
        if (name == QStringLiteral("WIN"))
            folder = QDir::rootPath();
        else if (name == QStringLiteral("APP"))
            folder = QDir::currentPath();
        else if (name == QStringLiteral("TMP"))
            folder = QDir::tempPath();
        if (folder.isNull()) {
            out += m.captured(0);
        } else {
            folder = WithSlash(folder);
            // A drive path loses its trailing slash, e.g. "C:/Windows/" becomes "C:/Windows". Any
            // other folder gains "/." instead, e.g. "/tmp/" becomes "/tmp/.", so "{TMP}/x" reads
            // "/tmp/./x" and still cleans to "/tmp/x". A root such as "/" or "C:/" is under four
            // characters and also gets ".".
            if (folder.size() < 4 || folder.at(1) != u':')
                folder += u'.';
            else
                folder.chop(1);
            out += folder;
        }
        from = m.capturedEnd();
    }
    out += result.mid(from);
    return out;
}

QString TWebUpdate::ScratchFolder()
{
    // mkpath succeeds when the folder already exists, so every caller can ask again; failure
    // throws instead of returning an empty path.
    const QString folder =
        (Settings.UpdaterFolder.isEmpty() ? QDir::tempPath() : Settings.UpdaterFolder) + QStringLiteral("/Temp_Novaup");
    if (!QDir().mkpath(folder))
        throw EWebUpdateError(QStringLiteral("Папката %1 не може да бъде създадена.").arg(folder));
    return folder;
}

bool TWebUpdate::Confined(const QString& path, QString* clean)
{
    // Only a path that PathInside accepts for the installation root counts, and the caller gets
    // its cleaned form only in that case.
    const std::optional<QString> inside = PathInside(Settings.RootFolder, path);
    if (!inside)
        return false;
    if (clean)
        *clean = *inside;
    return true;
}

void TWebUpdate::Run()
{
    // Per-run flags and names are reset, so an engine that is run again carries nothing over from
    // an earlier pass.
    fComponentRenewed = false;
    fRestartWanted = false;
    fSilentRestart = false;
    fAppName.clear();
    fAppComps.clear();
    fDownloadFolder.clear();
    fAddress = ConvertPrefix(Settings.URL);
    if (Settings.UpdateType == TUpdateType::utFolder)
        fAddress = ToLocalSeparators(fAddress);
    try {
        if (Settings.UpdateType != TUpdateType::utFolder) {
            Status(QStringLiteral("Checking for Internet connection"));
            // A missing connection ends the run silently, before anything is fetched or created.
            if (Settings.IsConnected && !Settings.IsConnected())
                return;
            Status(QStringLiteral("Found open Internet connection"));
            // Only web mode opens a transfer; folder mode copies through CopyFromFolder and never
            // touches fTransfer here.
            fTransfer = std::make_unique<TWebTransfer>(Settings.CaFile, Settings.TimeoutSeconds);
            if (!fTransfer->Open()) {
                Status(QStringLiteral("Cannot open Internet connection"));
                Closing();
                return;
            }
        }
        if (!FetchControlFile()) {
            Status(QStringLiteral("Update control file not found"));
            Closing();
            return;
        }
        Status(QStringLiteral("Update control file found"));
        // The signature is checked before the INI is parsed, so no key of an unverified file is
        // ever acted on.
        if (!CheckControlSignature()) {
            Status(QStringLiteral("Invalid signature in update control file"));
            Closing();
            return;
        }
        TIniFile ini(fControlPath);
        // All validation happens before any value is used, and Refuse clears the restart wish so
        // that Closing cannot restart the application.
        if (const QString why = ValidateControl(ini); !why.isEmpty()) {
            Refuse(why);
            return;
        }
        // This check compares a plain value in [update] with the configured one and is separate
        // from the detached signature checked above.
        if (Settings.SignatureCheck && ini.ReadString(kUpdate, QStringLiteral("signature")) != Settings.Signature) {
            Status(QStringLiteral("Invalid signature in update control file"));
            Closing();
            return;
        }
        if (!DecideNewVersion(ini)) {
            Closing();
            return;
        }
        const QString custom = QStringLiteral("custom");
        if (OnCustomValidate) {
            bool allow = true;
            OnCustomValidate(ini.ReadString(custom, QStringLiteral("validatemsg")),
                             ini.ReadString(custom, QStringLiteral("validateparam")), allow);
            if (!allow) {
                Closing();
                return;
            }
        }
        if (OnCustomProcess)
            OnCustomProcess(ini.ReadString(custom, QStringLiteral("processmsg")),
                            ini.ReadString(custom, QStringLiteral("processparam")));

        const QString application = QStringLiteral("application");
        fAppName = ConvertPrefix(ini.ReadString(application, QStringLiteral("appname")));
        // A restart needs appupdate=1 and an application name; RestartCheck additionally needs a
        // renewed component.
        fRestartWanted = ini.ReadInteger(application, QStringLiteral("appupdate"), 0) == 1 && !fAppName.isEmpty();
        fAppComps = ConvertPrefix(ini.ReadString(application, QStringLiteral("appcomps")));
        fSilentRestart = ini.ReadInteger(application, QStringLiteral("silentrestart"), 0) == 1;

        if (!RunInstructions(ini)) {
            Closing();
            return;
        }
        // The files section is processed only when its count key is present at all; a count of
        // zero then returns at once in ProcessFiles.
        if (!ini.ReadString(QStringLiteral("files"), QStringLiteral("count")).isEmpty() && !ProcessFiles(ini)) {
            Closing();
            return;
        }
        const QString runAfter = ini.ReadString(QStringLiteral("action"), QStringLiteral("runafter"));
        // runafter goes through the same delivered-program check as runbefore, now after this
        // run's files have been committed.
        if (!runAfter.isEmpty() && !RunProgram(ini, ConvertPrefix(runAfter))) {
            Refuse(QStringLiteral("програмата от runafter не е доставена и проверена от този конфигурационен файл: ") +
                   runAfter);
            return;
        }
        Status(QStringLiteral("Finished processing update control file"));
        // Folder mode has no transfer to close, so it skips Closing and its connection message,
        // removing only the control folder before the restart check.
        if (Settings.UpdateType == TUpdateType::utFolder) {
            RemoveControlFile();
            RestartCheck();
            return;
        }
        Closing();
    } catch (...) {
        fTransfer.reset();
        RemoveStage();
        RemoveControlFile();
        throw;
    }
}

void TWebUpdate::Refuse(const QString& reason)
{
    // Cleared before Closing so that the RestartCheck inside Closing returns at once.
    fRestartWanted = false;
    Status(QStringLiteral("Refused update control file : ") + reason);
    Closing();
}

std::optional<QDate> TWebUpdate::ReadDate(const QString& text) const
{
    // Empty or unreadable text gives nullopt, because QDate::fromString returns an invalid date
    // for both.
    const QDate date = QDate::fromString(text.trimmed(), Settings.DateFormat);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

QString TWebUpdate::OwnDownloadFolder() const
{
    // With both folders empty this becomes "/download". The result is absolute and cleaned, so
    // other callers compare it by string against other cleaned paths.
    const QString folder = Settings.DownloadFolder.isEmpty() ? Settings.UpdaterFolder + QStringLiteral("/download")
                                                             : Settings.DownloadFolder;
    return QDir::cleanPath(QFileInfo(ToLocalSeparators(folder)).absoluteFilePath());
}

// Returns the command's program only when some entry in this control file delivers it: a plain,
// uncompressed file with a SHA-256 checksum whose place in the download folder is that very path.
// Example: url ".../tool.exe" with targetsubdir "bin" matches "<download>/bin/tool.exe", and the
// entry's checksum is handed back.
QString TWebUpdate::DeliveredProgram(TIniFile& ini, const QString& commandLine, QString* checksum)
{
    const QStringList parts = QProcess::splitCommand(ToLocalSeparators(commandLine));
    if (parts.isEmpty())
        return {};
    const QString program = QDir::cleanPath(QFileInfo(parts.first()).absoluteFilePath());
    const QString folder = OwnDownloadFolder() + u'/';
    // The count is clamped so that a negative or huge value cannot drive the loop beyond 100000
    // sections.
    const int count = std::clamp(ini.ReadInteger(QStringLiteral("files"), QStringLiteral("count"), 0), 0, 100000);
    for (int i = 1; i <= count; ++i) {
        const QString s = QStringLiteral("file%1").arg(i);
        const QString url = ConvertPrefix(ini.ReadString(s, QStringLiteral("url")));
        const QString sum = ini.ReadString(s, QStringLiteral("checksum")).trimmed();
        // Archives and entries without a SHA-256 checksum are passed over, so a runnable program
        // always has exactly one checksum to be checked against.
        if (url.isEmpty() || ini.ReadInteger(s, QStringLiteral("compressed"), 0) == 1 || !IsSha256Text(sum))
            continue;
        const QString subdir =
            WithSlash(ToLocalSeparators(ConvertPrefix(ini.ReadString(s, QStringLiteral("targetsubdir")))));
        // The subdirectory and the file name must both be safe relative parts before they are
        // joined into a path.
        if (!IsSafeRelativePath(subdir) || !IsSafeRelativePath(LastPart(url)))
            continue;
        if (QDir::cleanPath(folder + subdir + LastPart(url)) == program) {
            if (checksum)
                *checksum = sum;
            return program;
        }
    }
    return {};
}

// Returns an empty string when the file may be used, otherwise the reason it is refused; Run turns
// a reason into Refuse. The checks cover date formats, the download folder, the local INF copy,
// the restart program, the programs to run and, for signed files, the checksums of every delivered
// file.
QString TWebUpdate::ValidateControl(TIniFile& ini)
{
    for (const char* key : {"newdate", "requireddate"}) {
        const QString text = ini.ReadString(kUpdate, QString::fromLatin1(key));
        // An empty date is allowed; only one that is present but does not read with the configured
        // format is refused.
        if (!text.trimmed().isEmpty() && !ReadDate(text))
            return QStringLiteral("датата %1=%2 не е във вида дд/мм/гггг").arg(QString::fromLatin1(key), text);
    }
    const QString own = OwnDownloadFolder();
    // downloaddir wins and targetdir is the fallback; whichever is given must resolve to our own
    // download folder, so the file cannot redirect where files land.
    QString download = ini.ReadString(kUpdate, QStringLiteral("downloaddir"));
    if (download.isEmpty())
        download = ini.ReadString(kUpdate, QStringLiteral("targetdir"));
    download = ToLocalSeparators(ConvertPrefix(download));
    if (!download.isEmpty() && QDir::cleanPath(QFileInfo(download).absoluteFilePath()) != own)
        return QStringLiteral("папката за изтегляне може да бъде само %1, а е посочена %2").arg(own, download);
    // Even with no folder named, the own download folder itself must lie inside the installation
    // root.
    if (!Confined(own))
        return QStringLiteral("папката за изтегляне %1 е извън папката на програмата или е връзка").arg(own);

    const QString localInf =
        ToLocalSeparators(ConvertPrefix(ini.ReadString(kUpdate, QStringLiteral("localINFversion"))));
    // Without an updater folder no local INF copy is allowed at all; otherwise it must lie inside
    // that folder and must not be a directory.
    if (!localInf.isEmpty() && (Settings.UpdaterFolder.isEmpty() || !PathInside(Settings.UpdaterFolder, localInf) ||
                                QFileInfo(localInf).isDir()))
        return QStringLiteral("копието на конфигурационния файл може да бъде само в папката %1, а е посочено %2")
            .arg(QDir::cleanPath(Settings.UpdaterFolder), localInf);

    QString appName = ConvertPrefix(ini.ReadString(QStringLiteral("application"), QStringLiteral("appname"))).trimmed();
    // One pair of surrounding quotes is removed only when both ends are quoted; a lone quote
    // character stays.
    if (appName.size() >= 2 && appName.startsWith(u'"') && appName.endsWith(u'"'))
        appName = appName.mid(1, appName.size() - 2);
    if (!appName.isEmpty()) {
        const QString root = QDir::cleanPath(QFileInfo(ToLocalSeparators(Settings.RootFolder)).absoluteFilePath());
        const QString named = QDir::cleanPath(QFileInfo(ToLocalSeparators(appName)).absoluteFilePath());
        // Relative names resolve against the current directory before being compared; only the two
        // fixed programs under the root may be named.
        if (Settings.RootFolder.isEmpty() ||
            (named != root + QStringLiteral("/pZorvik") && named != root + QStringLiteral("/tools/Novaup/Novaup")))
            return QStringLiteral("програмата за рестартиране може да бъде само pZorvik или tools/Novaup/Novaup на "
                                  "инсталацията, а е посочена %1")
                .arg(appName);
    }

    for (const char* key : {"runbefore", "runafter"}) {
        const QString command = ini.ReadString(QStringLiteral("action"), QString::fromLatin1(key));
        if (command.trimmed().isEmpty())
            continue;
        // A control file accepted without a signature (folder mode only) may not start any
        // program.
        if (!fSigned)
            return QStringLiteral("неподписан конфигурационен файл не може да стартира програми (%1=%2)")
                .arg(QString::fromLatin1(key), command);
        if (DeliveredProgram(ini, ConvertPrefix(command)).isEmpty())
            return QStringLiteral("%1 може да стартира само файл, който същият конфигурационен файл доставя с "
                                  "SHA-256, а е посочено %2")
                .arg(QString::fromLatin1(key), command);
    }

    // The SHA-256 requirements below apply only to signed files; an unsigned folder file is
    // accepted without them.
    if (!fSigned)
        return {};
    const int count = std::clamp(ini.ReadInteger(QStringLiteral("files"), QStringLiteral("count"), 0), 0, 100000);
    for (int i = 1; i <= count; ++i) {
        const QString s = QStringLiteral("file%1").arg(i);
        const QString url = ini.ReadString(s, QStringLiteral("url"));
        if (url.isEmpty())
            continue;
        const QString checksum = ini.ReadString(s, QStringLiteral("checksum")).trimmed();
        // A plain file needs a SHA-256 checksum. An archive needs one for itself
        // (archivechecksum), an optional one for the unpacked announced file, and a listing of
        // between 1 and 100000 entries.
        if (ini.ReadInteger(s, QStringLiteral("compressed"), 0) != 1) {
            if (!IsSha256Text(checksum))
                return QStringLiteral("файлът %1 е без SHA-256").arg(url);
            continue;
        }
        if (!checksum.isEmpty() && !IsSha256Text(checksum))
            return QStringLiteral("архивът %1 има контролна сума, която не е SHA-256").arg(url);
        if (!IsSha256Text(ini.ReadString(s, QStringLiteral("archivechecksum")).trimmed()))
            return QStringLiteral("архивът %1 е без SHA-256").arg(url);
        const int entries = ini.ReadInteger(s, QStringLiteral("entries"), 0);
        if (entries < 1 || entries > 100000)
            return QStringLiteral("архивът %1 не изброява съдържанието си").arg(url);
        for (int e = 1; e <= entries; ++e) {
            const QString entry = ini.ReadString(s, QStringLiteral("entry%1").arg(e));
            // An entry is 64 characters of SHA-256 text, one space, then a safe relative path; the
            // minimum length of 66 ensures at least one path character, e.g. "<64 chars>
            // docs/readme.txt".
            if (entry.size() < 66 || !IsSha256Text(entry.left(64)) || entry.at(64) != u' ' ||
                !IsSafeRelativePath(entry.mid(65)))
                return QStringLiteral("архивът %1 изброява съдържанието си без SHA-256 или с неправилен път (entry%2)")
                    .arg(url)
                    .arg(e);
        }
    }
    return {};
}

bool TWebUpdate::FetchControlFile()
{
    // The previous control folder is removed first, so nothing fetched for an earlier file can be
    // mistaken for this one.
    if (!fControlFolder.isEmpty())
        QDir(fControlFolder).removeRecursively();
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/novaup-control-XXXXXX"));
    if (!scratch.isValid())
        throw EWebUpdateError(
            QStringLiteral("Временната папка не може да бъде създадена: %1").arg(scratch.errorString()));
    // Auto-removal is turned off because the folder has to outlive this function;
    // RemoveControlFile deletes it later.
    scratch.setAutoRemove(false);
    fControlFolder = scratch.path();
    // Both fetch paths store the file under the last part of the address, which is where this path
    // expects it.
    fControlPath = fControlFolder + u'/' + LastPart(fAddress);
    // The size limit applies only to this fetch and is reset right after, because GetFile reads
    // fCurrentLimit for every call.
    fCurrentLimit = Settings.MaxControlFileSize;
    const bool ok = GetFile(fAddress, false, fControlFolder + u'/');
    fCurrentLimit = kNoLimit;
    // The file must actually exist as well; a fetch reported as successful without it still fails
    // here.
    return ok && QFileInfo(fControlPath).isFile();
}

bool TWebUpdate::CheckControlSignature()
{
    // Reset on entry, so a failed check never leaves an earlier success standing.
    fSigned = false;
    const QString sigAddress = fAddress + QStringLiteral(".sig");
    const QString sigPath = fControlFolder + u'/' + LastPart(sigAddress);
    const bool unsignedAllowed = Settings.AllowUnsignedFolder && Settings.UpdateType == TUpdateType::utFolder;
    // In folder mode the address is a path, so existence can be tested directly; a .sig that is
    // present must verify even when unsigned files are allowed.
    if (unsignedAllowed && !QFileInfo::exists(ToLocalSeparators(sigAddress))) {
        Status(QStringLiteral("Unsigned update control file accepted"));
        return true;
    }
    // The signature is capped at 64 KiB and stored next to the control file in the same folder.
    fCurrentLimit = 64 * 1024;
    const bool fetched = GetFile(sigAddress, false, fControlFolder + u'/');
    fCurrentLimit = kNoLimit;
    QFile sigFile(sigPath);
    QFile controlFile(fControlPath);
    if (!fetched || !sigFile.open(QIODevice::ReadOnly) || !controlFile.open(QIODevice::ReadOnly)) {
        if (OnProgress)
            OnProgress(QStringLiteral("Липсва подписът на конфигурационния файл: ") + sigAddress);
        return false;
    }
    // An empty reason means the signature matches the control file under the configured public
    // key.
    const QString why = VerifyDetachedSignature(controlFile.readAll(), sigFile.readAll(), Settings.PublicKey);
    if (!why.isEmpty()) {
        if (OnProgress)
            OnProgress(QStringLiteral("Подписът на конфигурационния файл не е валиден: ") + why);
        return false;
    }
    fSigned = true;
    return true;
}

// The decision is taken in a fixed order: a readable [update] date, then the unconditional key,
// then a local INF copy compared by dates, and last a local file compared through IsNewVersion.
// Returning false ends the run without a refusal.
bool TWebUpdate::DecideNewVersion(TIniFile& ini)
{
    const QString noNew = QStringLiteral("No new version found");
    const QString newFound = QStringLiteral("New version found : ");
    const QString dateText = ini.ReadString(kUpdate, QStringLiteral("date"));
    const QDate date = QDate::fromString(dateText.trimmed(), Settings.DateFormat);
    if (!dateText.isEmpty() && date.isValid()) {
        // A readable date on or before 1980-01-01 counts as no new version; any later date counts
        // as new without any comparison with local files.
        if (date <= QDate(1980, 1, 1)) {
            Status(noNew);
            return false;
        }
        Status(QStringLiteral("Date based update found"));
        Status(newFound + date.startOfDay().toString(QStringLiteral("dd/MM/yyyy hh:mm:ss")));
        return true;
    }
    // Any non-empty value of the key forces the update.
    if (!ini.ReadString(kUpdate, QStringLiteral("unconditional")).isEmpty())
        return true;

    const QString newVersion = ini.ReadString(kUpdate, QStringLiteral("newversion"));
    const QString newDate = ini.ReadString(kUpdate, QStringLiteral("newdate"));
    const QString localInf = ini.ReadString(kUpdate, QStringLiteral("localINFversion"));
    if (!localInf.isEmpty()) {
        const QString local = ToLocalSeparators(ConvertPrefix(localInf));
        const bool localExists = QFileInfo(local).isFile();
        QString localDate, localVersion;
        if (localExists) {
            TIniFile localIni(local);
            localDate = localIni.ReadString(kUpdate, QStringLiteral("newdate"));
            localVersion = localIni.ReadString(kUpdate, QStringLiteral("newversion"));
        }
        // The copy of the same file name in the updater folder, when it exists and is a different
        // path, supplies the installed date and version in place of the local copy's.
        const QString ownCopy = WithSlash(Settings.UpdaterFolder) + QFileInfo(local).fileName();
        QString installedDate = localDate, installedVersion = localVersion;
        if (!Settings.UpdaterFolder.isEmpty() && QFileInfo(ownCopy).isFile() && ownCopy != local) {
            TIniFile installed(ownCopy);
            installedDate = installed.ReadString(kUpdate, QStringLiteral("newdate"));
            installedVersion = installed.ReadString(kUpdate, QStringLiteral("newversion"));
        }
        const QString requiredDate = ini.ReadString(kUpdate, QStringLiteral("requireddate"));
        // Dates compare as dates; a local copy whose date does not read counts as having none.
        const std::optional<QDate> installed = ReadDate(installedDate), required = ReadDate(requiredDate);
        const std::optional<QDate> localDay = ReadDate(localDate), newDay = ReadDate(newDate);
        // Stops when the installed date is earlier than the required date; the status lists the
        // installed, required and new versions and the previousUpdateUrl value. Both dates must be
        // readable for this to apply.
        if (installed && required && *installed < *required) {
            Status(QStringLiteral("Current version too old: %1 (%2)<%3 (%4)<%5 (%6)<%7")
                       .arg(installedVersion, installedDate, ini.ReadString(kUpdate, QStringLiteral("requiredversion")),
                            requiredDate, newVersion, newDate,
                            ini.ReadString(kUpdate, QStringLiteral("previousUpdateUrl"))));
            return false;
        }
        // There is no new version when newdate does not read, or when the local copy has a date
        // and newdate is not later; a local copy without a readable date counts as older than any
        // readable newdate.
        if (!newDay || (localDay && *newDay <= *localDay)) {
            Status(noNew);
            return false;
        }
        Status(newFound + QStringLiteral("%1 (%2)<%3 (%4)")
                              .arg(localExists ? localVersion : QString(), localDate, newVersion, newDate));
        return true;
    }

    const QString localFile = ToLocalSeparators(ConvertPrefix(ini.ReadString(kUpdate, QStringLiteral("localversion"))));
    const qint64 size = ini.ReadInteger(kUpdate, QStringLiteral("size"), 0);
    const QString checksum = ini.ReadString(kUpdate, QStringLiteral("checksum"));
    Status(QStringLiteral("CURRENT_LOCAL_VERSION_FILE=") + localFile);
    // This only reports the kind of check in the order IsNewVersion applies them: checksum first,
    // then version when size is below 1, otherwise size.
    if (!localFile.isEmpty() && (!newVersion.isEmpty() || size >= 1 || !checksum.isEmpty())) {
        if (!checksum.isEmpty())
            Status(QStringLiteral("Checksum based update found"));
        else if (size < 1)
            Status(QStringLiteral("Version based update found"));
        else
            Status(QStringLiteral("File size based update found"));
    }
    if (!IsNewVersion(newVersion, localFile, checksum, size)) {
        Status(noNew);
        return false;
    }
    Status(newFound + newVersion);
    return true;
}

bool TWebUpdate::IsNewVersion(const QString& newVersion, const QString& localFile, const QString& checksum, qint64 size)
{
    // With nothing to compare by, or no local file to compare against, the file counts as new and
    // is downloaded.
    if ((newVersion.isEmpty() && size == 0 && checksum.isEmpty()) || localFile.isEmpty() ||
        !QFileInfo::exists(localFile))
        return true;
    Status(QStringLiteral("Checking version of file: ") + localFile);
    if (!checksum.isEmpty())
        return !ChecksumMatches(localFile, checksum);
    // A version text that does not parse gives false, so the file is not downloaded.
    if (size <= 0) {
        const std::optional<TFileVersion> wanted = ParseVersionText(newVersion);
        return wanted && VersionIsOlder(FileVersionOf(localFile), *wanted);
    }
    const qint64 localSize = QFileInfo(localFile).size();
    // A size mismatch counts as new only when the local file is non-empty: with size=1000 a
    // 900-byte local file is new, while a 0-byte one is not.
    return localSize != size && localSize > 0;
}

// Instructions are processed in this order: message, HTML dialog, runbefore, query, whatsnew,
// license agreement, URL redirection (reported only) and showURL. A false result stops the run
// before any file is fetched.
bool TWebUpdate::RunInstructions(TIniFile& ini)
{
    const QString action = QStringLiteral("action");
    QString msg = ini.ReadString(action, QStringLiteral("msg"));
    if (!msg.isEmpty()) {
        // The control file writes line breaks as the two characters backslash and n; they become
        // real newlines before being shown.
        msg.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
        Status(QStringLiteral("Found message instruction"));
        if (OnShowMessage)
            OnShowMessage(msg);
    }
    const QString htmlDialog = ConvertPrefix(ini.ReadString(action, QStringLiteral("htmldlg")));
    if (!htmlDialog.isEmpty()) {
        Status(QStringLiteral("Found HTML dialog instruction"));
        if (OnShowUrl)
            OnShowUrl(htmlDialog, true);
    }
    const QString runBefore = ini.ReadString(action, QStringLiteral("runbefore"));
    // runbefore runs before this run's files are fetched, so it passes only when a file delivered
    // earlier already sits in the download folder with the listed checksum.
    if (!runBefore.isEmpty() && !RunProgram(ini, ConvertPrefix(runBefore))) {
        Refuse(QStringLiteral("програмата от runbefore не е в папката за изтегляне с проверено съдържание: ") +
               runBefore);
        return false;
    }
    QString query = ini.ReadString(action, QStringLiteral("query"));
    if (!query.isEmpty()) {
        query.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
        Status(QStringLiteral("Found query instruction"));
        // With no OnQuery callback the answer counts as "no", and the run stops without a restart.
        if (!(OnQuery && OnQuery(query))) {
            fRestartWanted = false;
            return false;
        }
    }
    // A text to accept, fetched like any file; one that cannot be fetched counts as accepted.
    auto acceptText = [&](const QString& kind, const QString& found, const QString& refused,
                          const QStringList& buttonKeys, const QStringList& buttonDefaults) {
        // The text file is fetched into the control folder under the control-file size limit and
        // deleted as soon as its content has been read as UTF-8.
        const QString file = ConvertPrefix(ini.ReadString(kind, QStringLiteral("file")));
        if (file.isEmpty())
            return true;
        Status(found);
        fCurrentLimit = Settings.MaxControlFileSize;
        const bool fetched = GetFile(file, false, fControlFolder + u'/');
        fCurrentLimit = kNoLimit;
        if (!fetched)
            return true;
        const QString path = fControlFolder + u'/' + LastPart(file);
        QFile text(path);
        const QString content = text.open(QIODevice::ReadOnly) ? QString::fromUtf8(text.readAll()) : QString();
        text.close();
        QFile::remove(path);
        QStringList buttons;
        // Keys and defaults are paired by index, so both lists must have the same length.
        for (qsizetype i = 0; i < buttonKeys.size(); ++i)
            buttons.append(ini.ReadString(kind, buttonKeys[i], buttonDefaults[i]));
        // A fetched text is accepted only when OnAcceptText exists and returns true; without the
        // callback it counts as refused.
        if (OnAcceptText && OnAcceptText(kind, ini.ReadString(kind, QStringLiteral("caption")), content, buttons))
            return true;
        Status(refused);
        fRestartWanted = false;
        return false;
    };
    if (!acceptText(QStringLiteral("whatsnew"), QStringLiteral("Found whatsnew instruction"),
                    QStringLiteral("Whatsnew not accepted"), {QStringLiteral("okbtn"), QStringLiteral("cancelbtn")},
                    {QStringLiteral("Ok"), QStringLiteral("Cancel")}))
        return false;
    if (!acceptText(QStringLiteral("eula"), QStringLiteral("Found license agreement instruction"),
                    QStringLiteral("License agreement not accepted"),
                    {QStringLiteral("okbtn"), QStringLiteral("accept"), QStringLiteral("decline")},
                    {QStringLiteral("Ok"), QStringLiteral("I accept"), QStringLiteral("I do not accept")}))
        return false;
    if (!ini.ReadString(action, QStringLiteral("updateURL")).isEmpty())
        Status(QStringLiteral("Found URL redirection instruction"));
    const QString showUrl = ConvertPrefix(ini.ReadString(action, QStringLiteral("showURL")));
    if (!showUrl.isEmpty()) {
        Status(QStringLiteral("Found URL show instruction"));
        if (OnShowUrl)
            OnShowUrl(showUrl, false);
    }
    return true;
}

bool TWebUpdate::RunProgram(TIniFile& ini, const QString& commandLine)
{
    // An empty command line means nothing to run and counts as success; the remaining tokens
    // become the program's arguments.
    QStringList parts = QProcess::splitCommand(ToLocalSeparators(commandLine));
    if (parts.isEmpty())
        return true;
    parts.removeFirst();
    // Only a file this signed control file delivers, checked again right before it starts.
    QString checksum;
    const QString program = DeliveredProgram(ini, commandLine, &checksum);
    // Everything is checked again right before the start, in case the file changed since
    // validation: it must be delivered, inside the root, a regular file that is not a link, and
    // match its checksum.
    if (program.isEmpty() || !Confined(program) || !QFileInfo(program).isFile() || QFileInfo(program).isSymLink() ||
        !ChecksumMatches(program, checksum))
        return false;
    QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner | QFileDevice::ReadOwner);
    if (OnProgress)
        OnProgress(QStringLiteral("Стартиране на ") + program);
    // The program starts detached, in its own folder as working directory; true is returned once
    // the start has been requested.
    QProcess::startDetached(program, parts, QFileInfo(program).absolutePath());
    return true;
}

bool TWebUpdate::ProcessFiles(TIniFile& ini)
{
    // The download folder is always our own (checked with the control file); targetdir is only a second place to
    // look for the installed copy of a file.
    const QString targetDir = ToLocalSeparators(ConvertPrefix(ini.ReadString(kUpdate, QStringLiteral("targetdir"))));
    // Clamped like every other read of this count, so all loops over the sections agree on their
    // number.
    const int count = std::clamp(ini.ReadInteger(QStringLiteral("files"), QStringLiteral("count"), 0), 0, 100000);
    if (count == 0)
        return true;
    // Stored for FinalName and for RestartCheck, which passes it to the updater helper.
    fDownloadFolder = WithSlash(OwnDownloadFolder());
    auto section = [](int i) { return QStringLiteral("file%1").arg(i); };
    // The callback receives the raw url values, before any prefix conversion, along with the
    // download folder.
    if (OnGetFileList) {
        QStringList addresses;
        for (int i = 1; i <= count; ++i)
            addresses.append(ini.ReadString(section(i), QStringLiteral("url")));
        OnGetFileList(addresses, fDownloadFolder);
    }
    Status(QStringLiteral("Found file update instruction"));

    // The declared sizes must fit before the first byte moves: a disk that fills half way leaves a broken set.
    qint64 declared = 0;
    // Negative sizes count as zero, and the sum is kept in qint64 so many large declared sizes
    // cannot overflow int.
    for (int i = 1; i <= count; ++i)
        declared += std::max(0, ini.ReadInteger(section(i), QStringLiteral("size"), 0));
    const qint64 free = FreeBytesFor(fDownloadFolder);
    // An unknown free size (-1) skips the check; otherwise a shortage stops the run before any
    // download.
    if (free >= 0 && declared > free) {
        Status(QStringLiteral("Cannot download update file : ") +
               QStringLiteral("няма достатъчно свободно място в %1 (нужни %2 байта, свободни %3)")
                   .arg(fDownloadFolder)
                   .arg(declared)
                   .arg(free));
        fRestartWanted = false;
        return false;
    }

    // Every file of the run gathers in a stage of its own and reaches the download folder only when all of them
    // arrived and verified.
    RemoveStage();
    QTemporaryDir stage(ScratchFolder() + QStringLiteral("/stage-XXXXXX"));
    if (!stage.isValid())
        throw EWebUpdateError(
            QStringLiteral("Временната папка не може да бъде създадена: %1").arg(stage.errorString()));
    stage.setAutoRemove(false);
    // The trailing slash lets FinalName match the stage as a path prefix. fStageOk starts true,
    // and any file that fails clears it, so that CommitStage places none of them.
    fStage = WithSlash(stage.path());
    fStageOk = true;
    for (int i = 1; i <= count; ++i) {
        // A cancelled run returns with the stage still in place; the Closing that follows removes
        // it.
        if (Cancelled())
            return false;
        const QString s = section(i);
        const QString url = ConvertPrefix(ini.ReadString(s, QStringLiteral("url")));
        if (url.isEmpty())
            continue;
        const QString newVersion = ini.ReadString(s, QStringLiteral("newversion"));
        const QString localVersion =
            ToLocalSeparators(ConvertPrefix(ini.ReadString(s, QStringLiteral("localversion"))));
        const qint64 size = ini.ReadInteger(s, QStringLiteral("size"), 0);
        const QString customVersion = ini.ReadString(s, QStringLiteral("customversion"));
        const QString checksum = ini.ReadString(s, QStringLiteral("checksum")).trimmed();
        QString subdir = ToLocalSeparators(ConvertPrefix(ini.ReadString(s, QStringLiteral("targetsubdir"))));
        subdir = WithSlash(subdir);
        const bool compressed = ini.ReadInteger(s, QStringLiteral("compressed"), 0) == 1;

        // For archives the .rar suffix (any case) is stripped from both names, so "pack.RAR"
        // expects an unpacked file called "pack".
        QString localName = localVersion.isEmpty() ? LastPart(url) : localVersion;
        QString fileName = LastPart(url);
        if (compressed) {
            if (localName.endsWith(QStringLiteral(".rar"), Qt::CaseInsensitive))
                localName.chop(4);
            if (fileName.endsWith(QStringLiteral(".rar"), Qt::CaseInsensitive))
                fileName.chop(4);
        }
        const QString target = fStage + subdir + fileName;
        // Both the stage place and the final download-folder place must be inside the root, so a
        // file rejected here could never be committed.
        if (fileName.isEmpty() || fileName == QStringLiteral(".") || !IsSafeRelativePath(subdir) ||
            !IsSafeRelativePath(localName) || !IsSafeRelativePath(fileName) || !Confined(target) ||
            !Confined(fDownloadFolder + subdir + fileName)) {
            Status(QStringLiteral("Cannot download update file : ") + url +
                   QStringLiteral(" (пътят излиза извън папката за изтегляне)"));
            fRestartWanted = false;
            fStageOk = false;
            continue;
        }
        // The expectations are reset for each file; Download uses the archive checksum while
        // streaming, and PlaceFile uses the listed entries, keyed by cleaned path with lower-case
        // hashes.
        fExpect = {};
        fExpect.archiveChecksum = ini.ReadString(s, QStringLiteral("archivechecksum")).trimmed();
        const int entries = compressed ? std::clamp(ini.ReadInteger(s, QStringLiteral("entries"), 0), 0, 100000) : 0;
        fExpect.entriesListed = entries > 0;
        for (int e = 1; e <= entries; ++e) {
            const QString entry = ini.ReadString(s, QStringLiteral("entry%1").arg(e));
            fExpect.entries.insert(QDir::cleanPath(ToLocalSeparators(entry.mid(65))), entry.left(64).toLower());
        }
        // The installed copy is looked for in the download folder first, and under targetdir only
        // when it is not there.
        QString local = fDownloadFolder + subdir + localName;
        if (!QFileInfo::exists(local) && !targetDir.isEmpty())
            local = WithSlash(targetDir) + subdir + localName;
        // A file that is already current is not staged, so its copy in the download folder stays
        // untouched by the commit.
        if (!IsNewVersion(newVersion, local, checksum, size)) {
            Status(QStringLiteral("Download update : No new version of the file: ") + url);
            continue;
        }
        const QString targetFolder = QFileInfo(target).absolutePath();
        if (!QDir().mkpath(targetFolder))
            throw EWebUpdateError(QStringLiteral("Папката %1 не може да бъде създадена.").arg(targetFolder));
        // The custom check runs only after the built-in one has found the file new, and it can
        // only veto a download.
        if (OnFileVersionCheck && !customVersion.isEmpty()) {
            bool isNew = true;
            OnFileVersionCheck(customVersion, local, isNew);
            if (!isNew)
                continue;
        }
        Status(QStringLiteral("Download update : ") + url);
        bool checksumFailed = false;
        // A failure that is not a checksum mismatch gets one immediate retry; a mismatch or a
        // missing target then gets one more attempt below, so one file is fetched at most three
        // times.
        bool ok = GetFile(url, compressed, targetFolder + u'/', checksum, &checksumFailed);
        if (!ok && !checksumFailed)
            ok = GetFile(url, compressed, targetFolder + u'/', checksum, &checksumFailed);
        if (!ok && !checksumFailed) {
            fRestartWanted = false;
            fStageOk = false;
            continue;
        }
        if (checksumFailed || !QFileInfo::exists(target)) {
            Status(QStringLiteral("Checksum mismatch. Retry download for file \"%1.\"").arg(url));
            checksumFailed = false;
            ok = GetFile(url, compressed, targetFolder + u'/', checksum, &checksumFailed);
            if (!ok || !QFileInfo::exists(target)) {
                // This message is shown when the final attempt failed its checksum, or reported
                // success yet left no target file.
                if (checksumFailed || ok)
                    Status(QStringLiteral("Checksum mismatch for downloaded file \"%1.\"").arg(url));
                fRestartWanted = false;
                fStageOk = false;
                continue;
            }
        }
        // The file counts as a renewed component when its name occurs anywhere in the appcomps
        // text, ignoring case; this is what RestartCheck needs to act.
        if (!fAppComps.isEmpty() && fAppComps.contains(LastPart(url), Qt::CaseInsensitive))
            fComponentRenewed = true;
    }
    // Cleared so that later fetches do not reuse the last file's archive expectations.
    fExpect = {};
    if (Cancelled())
        return false;
    return CommitStage();
}

QString TWebUpdate::FinalName(const QString& path) const
{
    // A path inside the stage maps to the same relative place in the download folder, e.g.
    // "<stage>bin/a.dll" becomes "<download>bin/a.dll"; other paths pass through unchanged.
    if (!fStage.isEmpty() && path.startsWith(fStage))
        return fDownloadFolder + path.mid(fStage.size());
    return path;
}

void TWebUpdate::RemoveStage()
{
    if (!fStage.isEmpty())
        QDir(fStage).removeRecursively();
    fStage.clear();
}

bool TWebUpdate::CommitStage()
{
    // An incomplete set places nothing, yet returns true so the run still finishes normally;
    // clearing the component flag prevents a restart onto an old set of files.
    if (!fStageOk) {
        fComponentRenewed = false;
        if (OnProgress)
            OnProgress(QStringLiteral("Не всички файлове на обновяването са изтеглени и проверени; в папката за "
                                      "изтегляне не е поставен нито един от тях."));
        RemoveStage();
        return true;
    }
    QStringList staged;
    // All regular files are collected, hidden and system ones included, before anything moves.
    QDirIterator it(fStage, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        staged.append(it.next());
    // Every place is checked before the first file moves.
    for (const QString& from : staged) {
        const QString to = FinalName(from);
        // A link in the stage, a target outside the root, or a directory at the target place
        // aborts the commit before any file has moved.
        if (QFileInfo(from).isSymLink() || !Confined(to) || QFileInfo(to).isDir()) {
            fComponentRenewed = false;
            RemoveStage();
            throw EWebUpdateError(QStringLiteral("Error reading from: ") + from +
                                  QStringLiteral("\r\nand saving to: ") + to +
                                  QStringLiteral("\r\n(мястото в папката за изтегляне е заето или е връзка)"));
        }
    }
    for (const QString& from : staged) {
        const QString to = FinalName(from);
        // A failure in this second pass throws, leaving the files moved before it already in
        // place.
        if (!QDir().mkpath(QFileInfo(to).absolutePath()) || !MoveOver(from, to))
            throw EWebUpdateError(QStringLiteral("Error reading from: ") + from +
                                  QStringLiteral("\r\nand saving to: ") + to);
    }
    RemoveStage();
    return true;
}

bool TWebUpdate::GetFile(const QString& address, bool compressed, const QString& targetFolder, const QString& checksum,
                         bool* checksumFailed)
{
    // The flag is cleared first, so a caller reusing its variable sees only this call's outcome.
    if (checksumFailed)
        *checksumFailed = false;
    Status(QStringLiteral("Download : ") + address);
    if (Settings.UpdateType == TUpdateType::utFolder)
        return CopyFromFolder(ToLocalSeparators(address), ToLocalSeparators(targetFolder), checksum, checksumFailed,
                              compressed);
    QString name = LastPart(address);
    if (compressed && name.endsWith(QStringLiteral(".rar"), Qt::CaseInsensitive))
        name.chop(4);
    // The file is stored under its final name (without .rar for archives) inside the given folder,
    // using the current size limit.
    return Download(address, WithSlash(ToLocalSeparators(targetFolder)) + name, compressed, checksum, checksumFailed,
                    fCurrentLimit);
}

bool TWebUpdate::CopyFromFolder(const QString& source, const QString& targetFolder, const QString& checksum,
                                bool* checksumFailed, bool compressed)
{
    QString name = LastPart(source);
    if (compressed && name.endsWith(QStringLiteral(".rar"), Qt::CaseInsensitive))
        name.chop(4);
    QString target = targetFolder;
    // A folder target (trailing slash or existing directory) gets the source name; anything else
    // is taken as the full target path.
    if (target.endsWith(u'/') || QFileInfo(target).isDir())
        target = WithSlash(target) + name;
    // canonicalFilePath is empty for a missing file, so the extra exists check stops two missing
    // paths from counting as the same file.
    if (QFileInfo(source).canonicalFilePath() == QFileInfo(target).canonicalFilePath() && QFileInfo::exists(target)) {
        Status(QStringLiteral("Equal source and target files : %1").arg(source));
        return false;
    }
    QFile in(source);
    if (!QFileInfo(source).isFile() || !in.open(QIODevice::ReadOnly)) {
        Status(QStringLiteral("File not found : %1").arg(source));
        return false;
    }
    const qint64 total = in.size();
    // An empty source is refused, as is one larger than the current limit when a limit is set.
    if (total <= 0) {
        Status(QStringLiteral("Zero length source file : %1").arg(source));
        return false;
    }
    if (fCurrentLimit >= 0 && total > fCurrentLimit) {
        if (OnProgress)
            OnProgress(QStringLiteral("Файлът %1 е по-голям от %2 байта и не се чете.").arg(source).arg(fCurrentLimit));
        return false;
    }
    QTemporaryFile scratch(ScratchFolder() + QStringLiteral("/WUPDXXXXXX"));
    if (!scratch.open())
        throw EWebUpdateError(QStringLiteral("Error reading from: ") + source + QStringLiteral("\r\nand saving to: ") +
                              target);
    QByteArray block;
    qint64 soFar = 0;
    for (;;) {
        // Copied in 1 MiB blocks; an empty block ends the loop, and a read error then throws
        // rather than passing a short copy on.
        block = in.read(1048576);
        if (block.isEmpty()) {
            if (in.error() != QFileDevice::NoError)
                throw EWebUpdateError(QStringLiteral("Error reading from: ") + source +
                                      QStringLiteral("\r\nand saving to: ") + target);
            break;
        }
        if (scratch.write(block) != block.size())
            throw EWebUpdateError(QStringLiteral("Error reading from: ") + source +
                                  QStringLiteral("\r\nand saving to: ") + target);
        soFar += block.size();
        if (OnFileProgress)
            OnFileProgress(source, total, soFar);
        // On cancel the temporary file still has auto-removal on, so it is deleted as it goes out
        // of scope.
        if (Cancelled())
            return false;
        ProcessPendingEvents();
    }
    if (!scratch.flush())
        throw EWebUpdateError(QStringLiteral("Error reading from: ") + source + QStringLiteral("\r\nand saving to: ") +
                              target);
    scratch.close();
    // Auto-removal is turned off because PlaceFile may move the file into place; the removes
    // afterwards delete it only if it is still at the scratch path.
    scratch.setAutoRemove(false);
    const QString scratchPath = scratch.fileName();
    try {
        const bool placed = PlaceFile(scratchPath, target, compressed, checksum, checksumFailed);
        QFile::remove(scratchPath);
        return placed;
    } catch (...) {
        QFile::remove(scratchPath);
        throw;
    }
}

bool TWebUpdate::Download(const QString& address, const QString& target, bool compressed, const QString& checksum,
                          bool* checksumFailed, qint64 maxBytes)
{
    QTemporaryFile scratch(ScratchFolder() + QStringLiteral("/WUPDXXXXXX"));
    if (!scratch.open())
        throw EWebUpdateError(QStringLiteral("Временният файл в %1 не може да бъде създаден.").arg(ScratchFolder()));
    std::optional<TDigest> hash;
    // For an archive the stream is hashed against the archive checksum, for a plain file against
    // the file checksum; when the text is not a recognised checksum, nothing is hashed.
    const QString streamed = compressed ? fExpect.archiveChecksum : checksum;
    if (IsChecksumText(streamed))
        hash.emplace(TDigest::KindOf(streamed));
    const TWebTransfer::TProgress progress = [&](qint64 total, qint64 soFar) {
        if (OnFileProgress)
            OnFileProgress(target, total, soFar);
        if (Cancelled())
            return false;
        ProcessPendingEvents();
        return true;
    };
    // The transfer is created on first use when Run has not made one, for example after Closing
    // has reset it.
    if (!fTransfer) {
        fTransfer = std::make_unique<TWebTransfer>(Settings.CaFile, Settings.TimeoutSeconds);
        fTransfer->Open();
    }
    // A file announced larger than the scratch folder can hold is refused before its first byte.
    const qint64 free = FreeBytesFor(ScratchFolder());
    // The limit shrinks to the free space: with no limit and 500 MB free it becomes 500 MB, while
    // a 64 KiB limit with 500 MB free stays 64 KiB.
    if (free >= 0 && (maxBytes < 0 || free < maxBytes))
        maxBytes = free;
    const TWebTransfer::TResult result =
        fTransfer->Fetch(address, scratch, maxBytes, progress, hash ? &*hash : nullptr);
    switch (result.outcome) {
    case TWebTransfer::toOk:
        break;
    case TWebTransfer::toHttpError:
        // The HTTP status also becomes the status error code.
        Status(QStringLiteral("Http status : %1 %2").arg(result.httpCode).arg(address), int(result.httpCode));
        return false;
    case TWebTransfer::toNotOpened:
        Status(QStringLiteral("File not found : %1").arg(address));
        if (OnProgress && !result.error.isEmpty())
            OnProgress(result.error);
        return false;
    case TWebTransfer::toCancelled:
        return false;
    case TWebTransfer::toTooLarge:
    case TWebTransfer::toReadError:
        Status(QStringLiteral("Cannot download update file : %1 (%2)").arg(address, result.error));
        return false;
    }
    scratch.close();
    // The streamed hash covers exactly the bytes written, so a mismatch is reported as a checksum
    // failure, which lets ProcessFiles retry.
    if (hash && hash->Hex().compare(streamed, Qt::CaseInsensitive) != 0) {
        if (checksumFailed)
            *checksumFailed = true;
        return false;
    }
    scratch.setAutoRemove(false);
    const QString scratchPath = scratch.fileName();
    try {
        const bool placed =
            PlaceFile(scratchPath, target, compressed, hash && !compressed ? QString() : checksum, checksumFailed);
        QFile::remove(scratchPath);
        return placed;
    } catch (...) {
        QFile::remove(scratchPath);
        throw;
    }
}

// Moves a finished scratch file to its target. Plain files go straight there after their checksum;
// an archive is checked, unpacked apart, checked entry by entry, and only then moved under the
// target's folder. A checksum failure sets the flag and returns false, while failures to place
// files throw.
bool TWebUpdate::PlaceFile(const QString& scratch, const QString& target, bool compressed, const QString& checksum,
                           bool* checksumFailed)
{
    auto mismatch = [&] {
        if (checksumFailed)
            *checksumFailed = true;
        return false;
    };
    // A name containing ".CAB" anywhere (any case) is placed as it is even when marked compressed.
    if (!compressed || target.toUpper().contains(QStringLiteral(".CAB"))) {
        if (!checksum.isEmpty() && !ChecksumMatches(scratch, checksum))
            return mismatch();
        if (!MoveOver(scratch, target))
            throw EWebUpdateError(QStringLiteral("Error reading from: ") + scratch +
                                  QStringLiteral("\r\nand saving to: ") + target);
        if (OnFileDownloaded)
            OnFileDownloaded(FinalName(target));
        return true;
    }
    // An archive as published is checked before UnRAR reads a byte of it.
    if (!fExpect.archiveChecksum.isEmpty() && !ChecksumMatches(scratch, fExpect.archiveChecksum)) {
        if (OnProgress)
            OnProgress(QStringLiteral("Архивът %1 не съвпада със своя SHA-256.").arg(FinalName(target)));
        return mismatch();
    }
    Status(QStringLiteral("Uncompressing file: ") + FinalName(target));
    // Unpacked apart first: the files reach the download folder only when the archive was whole and the
    // announced file matches its checksum.
    QTemporaryDir staging(ScratchFolder() + QStringLiteral("/unpack-XXXXXX"));
    if (!staging.isValid())
        throw EWebUpdateError(
            QStringLiteral("Временната папка не може да бъде създадена: %1").arg(staging.errorString()));
    const QString targetFolder = QFileInfo(target).absolutePath();
    // Unpack throws on any failure; the QTemporaryDir still removes the unpack folder as the
    // exception leaves this scope.
    Unpack(scratch, staging.path());
    // The announced file is expected at the top level of the archive under the target's file name.
    const QString unpacked = staging.path() + u'/' + QFileInfo(target).fileName();
    if (!checksum.isEmpty() && !ChecksumMatches(unpacked, checksum))
        return mismatch();
    if (fExpect.entriesListed) {
        // Every entry must be listed with its SHA-256 and every listed entry must be there; otherwise none is placed.
        QStringList found;
        QDirIterator all(staging.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
        while (all.hasNext()) {
            const QString path = all.next();
            const QFileInfo info(path);
            // Plain directories are skipped, while links to directories are not and are therefore
            // refused as not being regular files.
            if (info.isDir() && !info.isSymLink())
                continue;
            // Relative names use "/" and are matched against the cleaned paths that ProcessFiles
            // stored as keys.
            const QString name = QDir(staging.path()).relativeFilePath(path);
            const auto listed = fExpect.entries.constFind(name);
            QString why;
            if (info.isSymLink() || !info.isFile())
                why = QStringLiteral("не е обикновен файл");
            else if (listed == fExpect.entries.constEnd())
                why = QStringLiteral("не е изброен в конфигурационния файл");
            else if (!ChecksumMatches(path, *listed))
                why = QStringLiteral("не съвпада със своя SHA-256");
            if (!why.isEmpty()) {
                if (OnProgress)
                    OnProgress(QStringLiteral("Файлът %1 от архива %2 %3.").arg(name, FinalName(target), why));
                return mismatch();
            }
            found.append(name);
        }
        // Every found name is distinct and listed, so an equal count means that every listed entry
        // is present.
        if (found.size() != fExpect.entries.size()) {
            if (OnProgress)
                OnProgress(QStringLiteral("В архива %1 липсват изброени файлове.").arg(FinalName(target)));
            return mismatch();
        }
    }
    QDirIterator it(staging.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString from = it.next();
        const QString to = targetFolder + u'/' + QDir(staging.path()).relativeFilePath(from);
        // Every unpacked file must still resolve inside the root before it is moved; a failure
        // here throws with earlier files already moved.
        if (!Confined(to) || !QDir().mkpath(QFileInfo(to).absolutePath()) || !MoveOver(from, to))
            throw EWebUpdateError(QStringLiteral("Error reading from: ") + from +
                                  QStringLiteral("\r\nand saving to: ") + to);
    }
    if (OnFileDownloaded)
        OnFileDownloaded(FinalName(target));
    return true;
}

void TWebUpdate::Unpack(const QString& archive, const QString& destination)
{
    const QString folder = WithSlash(Settings.UpdaterFolder);
    const QString unrar = folder + QStringLiteral("UnRAR");
    // UnRAR must be an executable file named exactly UnRAR in the updater folder.
    if (!QFileInfo(unrar).isExecutable())
        throw EWebUpdateError(QStringLiteral("Липсва файлът UnRAR. Той трябва да се намира в папка\r\n\r\n") + folder);
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // The "x" command extracts with folder paths and "-o+" overwrites existing files; the
    // destination is passed with a trailing slash.
    process.start(unrar, {QStringLiteral("x"), QStringLiteral("-o+"), archive, WithSlash(destination)});
    // Starting may take up to 30 seconds and extracting up to 30 minutes; a timeout counts as a
    // failure.
    const bool finished = process.waitForStarted(30000) && process.waitForFinished(30 * 60 * 1000);
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString detail = QString::fromUtf8(process.readAllStandardError()).trimmed();
        // A process that is still running after a timeout is killed and waited for, so none is
        // left behind before the throw.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
        throw EWebUpdateError(
            QStringLiteral("Тази грешка означава най-вероятно, че файлът не е истински .rar архив:\r\n\r\nUnRAR "
                           "produced non-zero ExitCode while trying to extract:\r\n") +
            archive + QStringLiteral("\r\nto directory ") + WithSlash(destination) +
            (detail.isEmpty() ? QString() : QStringLiteral("\r\n") + detail));
    }
}

void TWebUpdate::RemoveControlFile()
{
    // The whole folder is removed, taking the .sig file and any fetched texts along with the
    // control file.
    if (!fControlFolder.isEmpty())
        QDir(fControlFolder).removeRecursively();
    fControlFolder.clear();
    fControlPath.clear();
}

void TWebUpdate::Closing()
{
    // Stage, transfer and control folder are released before the restart check, so the helper that
    // may start finds nothing of this run still open.
    RemoveStage();
    fTransfer.reset();
    RemoveControlFile();
    Status(QStringLiteral("Closed Internet connection"));
    RestartCheck();
}

void TWebUpdate::RestartCheck()
{
    // A restart needs both the appupdate wish and at least one renewed component.
    if (!(fRestartWanted && fComponentRenewed))
        return;
    bool allow = false;
    // OnAppRestart decides when present; otherwise silentrestart allows it, and otherwise OnQuery
    // is asked. With none of these the restart does not happen.
    if (OnAppRestart)
        OnAppRestart(allow);
    else if (fSilentRestart)
        allow = true;
    else if (OnQuery)
        allow = OnQuery(QStringLiteral("Shutdown application to update executable files ?"));
    if (!allow)
        return;
    const QString upd = WithSlash(Settings.UpdaterFolder) + QStringLiteral("upd");
    QProcess process;
    process.setProgram(upd);
    // The helper gets this process id, the application name, the component list and the download
    // folder, followed by the configured restart options.
    process.setArguments(
        QStringList{QString::number(QCoreApplication::applicationPid()), fAppName, fAppComps, fDownloadFolder} +
        Settings.RestartOptions);
    qint64 pid = 0;
    // When the helper cannot start, the application keeps running and only the error is reported.
    if (!process.startDetached(&pid)) {
        Status(QStringLiteral("Failed to spawn updater process : %1").arg(process.errorString()));
        return;
    }
    // OnAppDoClose closes the application when present; otherwise the Qt event loop is told to
    // quit.
    if (OnAppDoClose)
        OnAppDoClose();
    else if (QCoreApplication::instance())
        QCoreApplication::quit();
}
