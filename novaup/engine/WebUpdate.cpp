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

const QString kUpdate = QStringLiteral("update");

// The part of an address after its last "/" or "\".
QString LastPart(const QString& address)
{
    const qsizetype slash = std::max(address.lastIndexOf(u'/'), address.lastIndexOf(u'\\'));
    return address.mid(slash + 1);
}

QString WithSlash(const QString& folder)
{
    return folder.isEmpty() || folder.endsWith(u'/') ? folder : folder + u'/';
}

void MakeWritable(const QString& path)
{
    QFile file(path);
    if (file.exists())
        file.setPermissions(file.permissions() | QFileDevice::WriteOwner);
}

// Moves a finished file over its target; across file systems by copy.
bool MoveOver(const QString& from, const QString& to)
{
    MakeWritable(to);
    QFile::remove(to);
    if (QFile::rename(from, to))
        return true;
    if (!QFile::copy(from, to)) {
        QFile::remove(to);
        return false;
    }
    QFile::remove(from);
    return true;
}

void ProcessPendingEvents()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

// Bytes free where `folder` is or would be created.
qint64 FreeBytesFor(const QString& folder)
{
    QFileInfo info(folder);
    while (!info.exists() && info.absoluteFilePath() != QDir::rootPath())
        info = QFileInfo(info.absolutePath());
    const QStorageInfo storage(info.absoluteFilePath());
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

} // namespace

TWebUpdate::TWebUpdate() = default;
TWebUpdate::~TWebUpdate()
{
    RemoveControlFile();
}

void TWebUpdate::Status(const QString& text, int errorCode)
{
    if (OnStatus)
        OnStatus(text, 0, errorCode);
}

bool TWebUpdate::Cancelled()
{
    bool cancel = false;
    if (OnProgressCancel)
        OnProgressCancel(cancel);
    return cancel;
}

QString TWebUpdate::ConvertPrefix(const QString& text)
{
    QString result = text;
    if (OnConvertPrefix)
        OnConvertPrefix(result);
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
    const QString folder =
        (Settings.UpdaterFolder.isEmpty() ? QDir::tempPath() : Settings.UpdaterFolder) + QStringLiteral("/Temp_Novaup");
    if (!QDir().mkpath(folder))
        throw EWebUpdateError(QStringLiteral("Папката %1 не може да бъде създадена.").arg(folder));
    return folder;
}

bool TWebUpdate::Confined(const QString& path, QString* clean)
{
    const std::optional<QString> inside = PathInside(Settings.RootFolder, path);
    if (!inside)
        return false;
    if (clean)
        *clean = *inside;
    return true;
}

void TWebUpdate::Run()
{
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
            if (Settings.IsConnected && !Settings.IsConnected())
                return;
            Status(QStringLiteral("Found open Internet connection"));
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
        if (!CheckControlSignature()) {
            Status(QStringLiteral("Invalid signature in update control file"));
            Closing();
            return;
        }
        TIniFile ini(fControlPath);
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
        fRestartWanted = ini.ReadInteger(application, QStringLiteral("appupdate"), 0) == 1 && !fAppName.isEmpty();
        fAppComps = ConvertPrefix(ini.ReadString(application, QStringLiteral("appcomps")));
        fSilentRestart = ini.ReadInteger(application, QStringLiteral("silentrestart"), 0) == 1;

        if (!RunInstructions(ini)) {
            Closing();
            return;
        }
        if (!ini.ReadString(QStringLiteral("files"), QStringLiteral("count")).isEmpty() && !ProcessFiles(ini)) {
            Closing();
            return;
        }
        const QString runAfter = ini.ReadString(QStringLiteral("action"), QStringLiteral("runafter"));
        if (!runAfter.isEmpty())
            RunProgram(ConvertPrefix(runAfter));
        Status(QStringLiteral("Finished processing update control file"));
        if (Settings.UpdateType == TUpdateType::utFolder) {
            RemoveControlFile();
            RestartCheck();
            return;
        }
        Closing();
    } catch (...) {
        fTransfer.reset();
        RemoveControlFile();
        throw;
    }
}

bool TWebUpdate::FetchControlFile()
{
    if (!fControlFolder.isEmpty())
        QDir(fControlFolder).removeRecursively();
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/novaup-control-XXXXXX"));
    if (!scratch.isValid())
        throw EWebUpdateError(
            QStringLiteral("Временната папка не може да бъде създадена: %1").arg(scratch.errorString()));
    scratch.setAutoRemove(false);
    fControlFolder = scratch.path();
    fControlPath = fControlFolder + u'/' + LastPart(fAddress);
    fCurrentLimit = Settings.MaxControlFileSize;
    const bool ok = GetFile(fAddress, false, fControlFolder + u'/');
    fCurrentLimit = kNoLimit;
    return ok && QFileInfo(fControlPath).isFile();
}

bool TWebUpdate::CheckControlSignature()
{
    if (Settings.PublicKeyFile.isEmpty())
        return true;
    const QString sigAddress = fAddress + QStringLiteral(".sig");
    fCurrentLimit = 64 * 1024;
    const bool fetched = GetFile(sigAddress, false, fControlFolder + u'/');
    fCurrentLimit = kNoLimit;
    const QString sigPath = fControlFolder + u'/' + LastPart(sigAddress);
    QFile sigFile(sigPath);
    QFile controlFile(fControlPath);
    if (!fetched || !sigFile.open(QIODevice::ReadOnly) || !controlFile.open(QIODevice::ReadOnly)) {
        if (OnProgress)
            OnProgress(QStringLiteral("Липсва подписът на конфигурационния файл: ") + sigAddress);
        return false;
    }
    const QString why = VerifyDetachedSignature(controlFile.readAll(), sigFile.readAll(), Settings.PublicKeyFile);
    if (!why.isEmpty() && OnProgress)
        OnProgress(QStringLiteral("Подписът на конфигурационния файл не е валиден: ") + why);
    return why.isEmpty();
}

bool TWebUpdate::DecideNewVersion(TIniFile& ini)
{
    const QString noNew = QStringLiteral("No new version found");
    const QString newFound = QStringLiteral("New version found : ");
    const QString dateText = ini.ReadString(kUpdate, QStringLiteral("date"));
    const QDate date = QDate::fromString(dateText.trimmed(), Settings.DateFormat);
    if (!dateText.isEmpty() && date.isValid()) {
        if (date <= QDate(1980, 1, 1)) {
            Status(noNew);
            return false;
        }
        Status(QStringLiteral("Date based update found"));
        Status(newFound + date.startOfDay().toString(QStringLiteral("dd/MM/yyyy hh:mm:ss")));
        return true;
    }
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
        const QString ownCopy = WithSlash(Settings.UpdaterFolder) + QFileInfo(local).fileName();
        QString installedDate = localDate, installedVersion = localVersion;
        if (!Settings.UpdaterFolder.isEmpty() && QFileInfo(ownCopy).isFile() && ownCopy != local) {
            TIniFile installed(ownCopy);
            installedDate = installed.ReadString(kUpdate, QStringLiteral("newdate"));
            installedVersion = installed.ReadString(kUpdate, QStringLiteral("newversion"));
        }
        const QString requiredDate = ini.ReadString(kUpdate, QStringLiteral("requireddate"));
        if (!installedDate.isEmpty() && !requiredDate.isEmpty() && installedDate < requiredDate) {
            Status(QStringLiteral("Current version too old: %1 (%2)<%3 (%4)<%5 (%6)<%7")
                       .arg(installedVersion, installedDate, ini.ReadString(kUpdate, QStringLiteral("requiredversion")),
                            requiredDate, newVersion, newDate,
                            ini.ReadString(kUpdate, QStringLiteral("previousUpdateUrl"))));
            return false;
        }
        if (newDate <= localDate) {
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
    if ((newVersion.isEmpty() && size == 0 && checksum.isEmpty()) || localFile.isEmpty() ||
        !QFileInfo::exists(localFile))
        return true;
    Status(QStringLiteral("Checking version of file: ") + localFile);
    if (!checksum.isEmpty())
        return !ChecksumMatches(localFile, checksum);
    if (size <= 0) {
        const std::optional<TFileVersion> wanted = ParseVersionText(newVersion);
        return wanted && VersionIsOlder(FileVersionOf(localFile), *wanted);
    }
    const qint64 localSize = QFileInfo(localFile).size();
    return localSize != size && localSize > 0;
}

bool TWebUpdate::RunInstructions(TIniFile& ini)
{
    const QString action = QStringLiteral("action");
    QString msg = ini.ReadString(action, QStringLiteral("msg"));
    if (!msg.isEmpty()) {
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
    if (!runBefore.isEmpty())
        RunProgram(ConvertPrefix(runBefore));
    QString query = ini.ReadString(action, QStringLiteral("query"));
    if (!query.isEmpty()) {
        query.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
        Status(QStringLiteral("Found query instruction"));
        if (!(OnQuery && OnQuery(query))) {
            fRestartWanted = false;
            return false;
        }
    }
    // A text to accept, fetched like any file; one that cannot be fetched counts as accepted.
    auto acceptText = [&](const QString& kind, const QString& found, const QString& refused,
                          const QStringList& buttonKeys, const QStringList& buttonDefaults) {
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
        for (qsizetype i = 0; i < buttonKeys.size(); ++i)
            buttons.append(ini.ReadString(kind, buttonKeys[i], buttonDefaults[i]));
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

void TWebUpdate::RunProgram(const QString& commandLine)
{
    QStringList parts = QProcess::splitCommand(ToLocalSeparators(commandLine));
    if (parts.isEmpty())
        return;
    const QString program = parts.takeFirst();
    QString clean;
    // A control file may start programs of the installation only, never one from elsewhere on the machine.
    if (!Confined(program, &clean) || !QFileInfo(clean).isExecutable()) {
        if (OnProgress)
            OnProgress(QStringLiteral("Програмата %1 не е в папката на програмата и не се стартира.").arg(program));
        return;
    }
    QProcess::startDetached(clean, parts, QFileInfo(clean).absolutePath());
}

bool TWebUpdate::ProcessFiles(TIniFile& ini)
{
    QString download = ini.ReadString(kUpdate, QStringLiteral("downloaddir"));
    if (download.isEmpty())
        download = ini.ReadString(kUpdate, QStringLiteral("targetdir"));
    download = ToLocalSeparators(ConvertPrefix(download));
    const QString targetDir = ToLocalSeparators(ConvertPrefix(ini.ReadString(kUpdate, QStringLiteral("targetdir"))));
    const int count = std::clamp(ini.ReadInteger(QStringLiteral("files"), QStringLiteral("count"), 0), 0, 100000);
    if (count == 0)
        return true;
    QString cleanDownload;
    if (download.isEmpty()) {
        Status(QStringLiteral("Cannot download update file : ") +
               QStringLiteral("конфигурационният файл не посочва папка за изтегляне"));
        return false;
    }
    if (!Confined(download, &cleanDownload)) {
        Status(QStringLiteral("Cannot download update file : ") +
               QStringLiteral("папката за изтегляне \"%1\" е извън папката на програмата").arg(download));
        return false;
    }
    fDownloadFolder = WithSlash(cleanDownload);
    auto section = [](int i) { return QStringLiteral("file%1").arg(i); };
    if (OnGetFileList) {
        QStringList addresses;
        for (int i = 1; i <= count; ++i)
            addresses.append(ini.ReadString(section(i), QStringLiteral("url")));
        OnGetFileList(addresses, fDownloadFolder);
    }
    Status(QStringLiteral("Found file update instruction"));

    // The declared sizes must fit before the first byte moves: a disk that fills half way leaves a broken set.
    qint64 declared = 0;
    for (int i = 1; i <= count; ++i)
        declared += std::max(0, ini.ReadInteger(section(i), QStringLiteral("size"), 0));
    const qint64 free = FreeBytesFor(fDownloadFolder);
    if (free >= 0 && declared > free) {
        Status(QStringLiteral("Cannot download update file : ") +
               QStringLiteral("няма достатъчно свободно място в %1 (нужни %2 байта, свободни %3)")
                   .arg(fDownloadFolder)
                   .arg(declared)
                   .arg(free));
        fRestartWanted = false;
        return false;
    }

    for (int i = 1; i <= count; ++i) {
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

        QString localName = localVersion.isEmpty() ? LastPart(url) : localVersion;
        QString fileName = LastPart(url);
        if (compressed) {
            if (localName.endsWith(QStringLiteral(".rar"), Qt::CaseInsensitive))
                localName.chop(4);
            if (fileName.endsWith(QStringLiteral(".rar"), Qt::CaseInsensitive))
                fileName.chop(4);
        }
        const QString target = fDownloadFolder + subdir + fileName;
        if (fileName.isEmpty() || fileName == QStringLiteral(".") || !IsSafeRelativePath(subdir) ||
            !IsSafeRelativePath(localName) || !IsSafeRelativePath(fileName) || !Confined(target)) {
            Status(QStringLiteral("Cannot download update file : ") + url +
                   QStringLiteral(" (пътят излиза извън папката за изтегляне)"));
            fRestartWanted = false;
            continue;
        }
        QString local = fDownloadFolder + subdir + localName;
        if (!QFileInfo::exists(local) && !targetDir.isEmpty())
            local = WithSlash(targetDir) + subdir + localName;
        if (!IsNewVersion(newVersion, local, checksum, size)) {
            Status(QStringLiteral("Download update : No new version of the file: ") + url);
            continue;
        }
        const QString targetFolder = QFileInfo(target).absolutePath();
        if (!QDir().mkpath(targetFolder))
            throw EWebUpdateError(QStringLiteral("Папката %1 не може да бъде създадена.").arg(targetFolder));
        if (OnFileVersionCheck && !customVersion.isEmpty()) {
            bool isNew = true;
            OnFileVersionCheck(customVersion, local, isNew);
            if (!isNew)
                continue;
        }
        Status(QStringLiteral("Download update : ") + url);
        bool checksumFailed = false;
        bool ok = GetFile(url, compressed, targetFolder + u'/', checksum, &checksumFailed);
        if (!ok && !checksumFailed)
            ok = GetFile(url, compressed, targetFolder + u'/', checksum, &checksumFailed);
        if (!ok && !checksumFailed) {
            fRestartWanted = false;
            continue;
        }
        if (checksumFailed || !QFileInfo::exists(target)) {
            Status(QStringLiteral("Checksum mismatch. Retry download for file \"%1.\"").arg(url));
            checksumFailed = false;
            ok = GetFile(url, compressed, targetFolder + u'/', checksum, &checksumFailed);
            if (!ok || !QFileInfo::exists(target)) {
                if (checksumFailed || ok)
                    Status(QStringLiteral("Checksum mismatch for downloaded file \"%1.\"").arg(url));
                fRestartWanted = false;
                continue;
            }
        }
        if (!fAppComps.isEmpty() && fAppComps.contains(LastPart(url), Qt::CaseInsensitive))
            fComponentRenewed = true;
    }
    return !Cancelled();
}

bool TWebUpdate::GetFile(const QString& address, bool compressed, const QString& targetFolder, const QString& checksum,
                         bool* checksumFailed)
{
    if (checksumFailed)
        *checksumFailed = false;
    Status(QStringLiteral("Download : ") + address);
    if (Settings.UpdateType == TUpdateType::utFolder)
        return CopyFromFolder(ToLocalSeparators(address), ToLocalSeparators(targetFolder), checksum, checksumFailed,
                              compressed);
    QString name = LastPart(address);
    if (compressed && name.endsWith(QStringLiteral(".rar"), Qt::CaseInsensitive))
        name.chop(4);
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
    if (target.endsWith(u'/') || QFileInfo(target).isDir())
        target = WithSlash(target) + name;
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
        if (Cancelled())
            return false;
        ProcessPendingEvents();
    }
    if (!scratch.flush())
        throw EWebUpdateError(QStringLiteral("Error reading from: ") + source + QStringLiteral("\r\nand saving to: ") +
                              target);
    scratch.close();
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
    std::optional<QCryptographicHash> hash;
    if (!compressed && IsChecksumText(checksum))
        hash.emplace(checksum.size() == 64 ? QCryptographicHash::Sha256 : QCryptographicHash::Md5);
    const TWebTransfer::TProgress progress = [&](qint64 total, qint64 soFar) {
        if (OnFileProgress)
            OnFileProgress(target, total, soFar);
        if (Cancelled())
            return false;
        ProcessPendingEvents();
        return true;
    };
    if (!fTransfer) {
        fTransfer = std::make_unique<TWebTransfer>(Settings.CaFile, Settings.TimeoutSeconds);
        fTransfer->Open();
    }
    // A file announced larger than the scratch folder can hold is refused before its first byte.
    const qint64 free = FreeBytesFor(ScratchFolder());
    if (free >= 0 && (maxBytes < 0 || free < maxBytes))
        maxBytes = free;
    const TWebTransfer::TResult result =
        fTransfer->Fetch(address, scratch, maxBytes, progress, hash ? &*hash : nullptr);
    switch (result.outcome) {
    case TWebTransfer::toOk:
        break;
    case TWebTransfer::toHttpError:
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
    if (hash && QString::fromLatin1(hash->result().toHex()).compare(checksum, Qt::CaseInsensitive) != 0) {
        if (checksumFailed)
            *checksumFailed = true;
        return false;
    }
    scratch.setAutoRemove(false);
    const QString scratchPath = scratch.fileName();
    try {
        const bool placed = PlaceFile(scratchPath, target, compressed, hash ? QString() : checksum, checksumFailed);
        QFile::remove(scratchPath);
        return placed;
    } catch (...) {
        QFile::remove(scratchPath);
        throw;
    }
}

bool TWebUpdate::PlaceFile(const QString& scratch, const QString& target, bool compressed, const QString& checksum,
                           bool* checksumFailed)
{
    auto mismatch = [&] {
        if (checksumFailed)
            *checksumFailed = true;
        return false;
    };
    if (!compressed || target.toUpper().contains(QStringLiteral(".CAB"))) {
        if (!checksum.isEmpty() && !ChecksumMatches(scratch, checksum))
            return mismatch();
        if (!MoveOver(scratch, target))
            throw EWebUpdateError(QStringLiteral("Error reading from: ") + scratch +
                                  QStringLiteral("\r\nand saving to: ") + target);
        if (OnFileDownloaded)
            OnFileDownloaded(target);
        return true;
    }
    Status(QStringLiteral("Uncompressing file: ") + target);
    // Unpacked apart first: the files reach the download folder only when the archive was whole and the
    // announced file matches its checksum.
    QTemporaryDir staging(ScratchFolder() + QStringLiteral("/unpack-XXXXXX"));
    if (!staging.isValid())
        throw EWebUpdateError(
            QStringLiteral("Временната папка не може да бъде създадена: %1").arg(staging.errorString()));
    const QString targetFolder = QFileInfo(target).absolutePath();
    Unpack(scratch, staging.path());
    const QString unpacked = staging.path() + u'/' + QFileInfo(target).fileName();
    if (!checksum.isEmpty() && !ChecksumMatches(unpacked, checksum))
        return mismatch();
    QDirIterator it(staging.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString from = it.next();
        const QString to = targetFolder + u'/' + QDir(staging.path()).relativeFilePath(from);
        if (!Confined(to) || !QDir().mkpath(QFileInfo(to).absolutePath()) || !MoveOver(from, to))
            throw EWebUpdateError(QStringLiteral("Error reading from: ") + from +
                                  QStringLiteral("\r\nand saving to: ") + to);
    }
    if (OnFileDownloaded)
        OnFileDownloaded(target);
    return true;
}

void TWebUpdate::Unpack(const QString& archive, const QString& destination)
{
    const QString folder = WithSlash(Settings.UpdaterFolder);
    const QString unrar = folder + QStringLiteral("UnRAR");
    if (!QFileInfo(unrar).isExecutable())
        throw EWebUpdateError(QStringLiteral("Липсва файлът UnRAR. Той трябва да се намира в папка\r\n\r\n") + folder);
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(unrar, {QStringLiteral("x"), QStringLiteral("-o+"), archive, WithSlash(destination)});
    const bool finished = process.waitForStarted(30000) && process.waitForFinished(30 * 60 * 1000);
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString detail = QString::fromUtf8(process.readAllStandardError()).trimmed();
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
    if (!fControlFolder.isEmpty())
        QDir(fControlFolder).removeRecursively();
    fControlFolder.clear();
    fControlPath.clear();
}

void TWebUpdate::Closing()
{
    fTransfer.reset();
    RemoveControlFile();
    Status(QStringLiteral("Closed Internet connection"));
    RestartCheck();
}

void TWebUpdate::RestartCheck()
{
    if (!(fRestartWanted && fComponentRenewed))
        return;
    bool allow = false;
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
    process.setArguments({QString::number(QCoreApplication::applicationPid()), fAppName, fAppComps, fDownloadFolder});
    qint64 pid = 0;
    if (!process.startDetached(&pid)) {
        Status(QStringLiteral("Failed to spawn updater process : %1").arg(process.errorString()));
        return;
    }
    if (OnAppDoClose)
        OnAppDoClose();
    else if (QCoreApplication::instance())
        QCoreApplication::quit();
}
