/*
 * Reads and writes the updater's Novaup.ini settings, hands them to a TWebUpdate engine, and turns
 * the engine's English status lines into a numeric outcome, Bulgarian log lines and wizard
 * callbacks. ReadSettings and then LoadPhase fill the fields from the ini. Configure copies those
 * fields into the engine, and Attach routes the engine's events back into the Handle methods.
 * status only ever moves down through SetStatus, so the smallest code reported during a run
 * decides the final text and colour. Cleaning or deleting a download folder is limited to folders
 * inside the installation.
 */
#include "NovaupSession.h"

#include "NovaupDialogs.h"
#include "UpdateChecks.h"
#include "common/IniFile.h"
#include "common/LogWriter.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QNetworkInformation>

namespace {

// Section and key names shared by ReadSettings, SaveSettings and LoadPhase; SaveSettings writes
// back just the type, UNC and URL keys.
const QString kNovaup = QStringLiteral("Novaup");
const QString kProgram = QStringLiteral("Program");
const QString kType = QStringLiteral("NovaupUpdateType");
const QString kUnc = QStringLiteral("NovaupUpdateControlFileLocationUNC");
const QString kUrl = QStringLiteral("NovaupUpdateControlFileLocationURL");

QString WithoutLastPart(const QString& address)
{
    const qsizetype slash = std::max(address.lastIndexOf(u'/'), address.lastIndexOf(u'\\'));
    return slash < 0 ? QString() : address.left(slash);
}

} // namespace

namespace {
// When set, this replaces the network check and is passed on to a restarted program as
// --assume-online or --assume-offline.
std::optional<bool> gForcedConnection;
}

void NovaupForceConnection(std::optional<bool> connected)
{
    gForcedConnection = connected;
}

// Rebuilds the options handed to the restarted program, so an unattended or forced-connection run
// stays that way after the restart.
QStringList NovaupRunOptions()
{
    QStringList options;
    if (TNovaupDialogs::Unattended())
        options << QStringLiteral("--unattended");
    if (gForcedConnection)
        options << (*gForcedConnection ? QStringLiteral("--assume-online") : QStringLiteral("--assume-offline"));
    return options;
}

bool NovaupIsConnected()
{
    if (gForcedConnection)
        return *gForcedConnection;
    // Loaded once per process; if the default backend fails the glib one is tried, and instance()
    // may still be null afterwards.
    static QNetworkInformation* info = [] {
        if (!QNetworkInformation::loadDefaultBackend())
            QNetworkInformation::loadBackendByName(QStringLiteral("glib"));
        return QNetworkInformation::instance();
    }();
    // Without a backend the check never blocks an update, and an Unknown reachability also counts
    // as online.
    if (!info)
        return true;
    const auto reach = info->reachability();
    return reach == QNetworkInformation::Reachability::Online || reach == QNetworkInformation::Reachability::Unknown;
}

QString TNovaupSession::UnsignedWarning()
{
    return QStringLiteral("Конфигурационният файл за обновяването не е подписан от производителя. Приет е, защото "
                          "Novaup.ini разрешава неподписани обновявания от папка (AllowUnsignedFolder=1).");
}

// The path is cleaned once here, so ApplicationFolder's "/../.." and the later folder comparisons
// all work on a normalised path.
TNovaupSession::TNovaupSession(QString updaterFolder) : fUpdaterFolder(QDir::cleanPath(std::move(updaterFolder)))
{
}

bool TNovaupSession::IniExists() const
{
    return QFileInfo(IniPath()).isFile();
}

QString TNovaupSession::ApplicationFolder() const
{
    // Two levels above the updater folder: for /opt/app/tools/Novaup this gives /opt/app.
    return QDir::cleanPath(fUpdaterFolder + QStringLiteral("/../.."));
}

// Splits a "|" list, trimming each entry and dropping empty and repeated ones. The last entry is
// not trimmed and is kept even if it repeats: " a | b |a" gives a, b, a.
QStringList TNovaupSession::ReadList(const QString& text)
{
    QStringList list;
    const QStringList parts = text.split(u'|');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const bool last = i == parts.size() - 1;
        const QString entry = last ? parts[i] : parts[i].trimmed();
        if (entry.isEmpty() || (!last && list.contains(entry)))
            continue;
        list.append(entry);
    }
    return list;
}

// Most recent first, three at most: remembering "c" in [a, b, c] gives [c, a, b]. An empty text
// changes nothing.
void TNovaupSession::Remember(QStringList& list, const QString& text)
{
    if (text.isEmpty())
        return;
    list.removeAll(text);
    list.prepend(text);
    while (list.size() > 3)
        list.removeLast();
}

void TNovaupSession::ReadSettings()
{
    TIniFile ini(IniPath());
    // Any type other than "http" is treated as a folder source by Configure and
    // ControlFileAddress.
    updateType = ini.ReadString(kNovaup, kType, QStringLiteral("file"));
    folders = ReadList(ini.ReadString(kNovaup, kUnc));
    updateHost = ini.ReadString(QStringLiteral("endpoints"), QStringLiteral("updateHost")).trimmed();
    // Without an [endpoints] updateHost there is no default URL, so addresses stays empty unless
    // the ini names one.
    const QString defaultUrl = updateHost.isEmpty() ? QString() : QStringLiteral("https://%1/novaup").arg(updateHost);
    addresses = ReadList(ini.ReadString(kNovaup, kUrl, defaultUrl));
    auto resolve = [this](const QString& path) {
        return path.isEmpty() || QFileInfo(path).isAbsolute() ? path : fUpdaterFolder + u'/' + path;
    };
    // The maker's key: the one line Novaup.ini carries (base64 of its DER form), or a PEM file beside it.
    const QString key = ini.ReadString(kNovaup, QStringLiteral("PublicKey")).trimmed();
    // The value itself is the key unless it names an existing file; a relative name is looked up
    // in the updater folder.
    publicKey = key.toLatin1();
    if (!key.isEmpty() && QFileInfo(resolve(key)).isFile()) {
        QFile pem(resolve(key));
        // At most 64 KiB is read, and a file that cannot be opened leaves the key empty.
        publicKey = pem.open(QIODevice::ReadOnly) ? pem.read(64 * 1024) : QByteArray();
    }
    // Only the exact value 1 allows unsigned folders; any other value or a missing key refuses
    // them.
    allowUnsignedFolder = ini.ReadInteger(kNovaup, QStringLiteral("AllowUnsignedFolder"), 0) == 1;
    caFile = resolve(ini.ReadString(QStringLiteral("tls"), QStringLiteral("caFile")).trimmed());
}

void TNovaupSession::SaveSettings()
{
    QFile file(IniPath());
    // A read-only Novaup.ini is made owner-writable so that UpdateFile can rewrite it; a failed
    // write is only logged.
    if (file.exists())
        file.setPermissions(file.permissions() | QFileDevice::WriteOwner);
    TIniFile ini(IniPath());
    ini.WriteString(kNovaup, kType, updateType);
    ini.WriteString(kNovaup, kUnc, folders.join(u'|'));
    ini.WriteString(kNovaup, kUrl, addresses.join(u'|'));
    try {
        ini.UpdateFile();
    } catch (const EError& e) {
        Log(e.Message());
    }
}

void TNovaupSession::LoadPhase(bool updater)
{
    // The updater phase reads the [Novaup] section and works in the updater folder itself; the
    // program phase reads [Program] and works in the application folder and its data subfolder.
    updaterPhase = updater;
    TIniFile ini(IniPath());
    const QString section = updater ? kNovaup : kProgram;
    // Missing keys fall back to Zorvik. The control-file and required-file defaults follow the
    // ProgramName just read, e.g. Zorvik.inf.
    programName = ini.ReadString(section, QStringLiteral("ProgramName"), QStringLiteral("Zorvik"));
    displayText = ini.ReadString(section, QStringLiteral("ProgramNameDisplayText"), QStringLiteral("Zorvik"));
    controlFileName =
        ini.ReadString(section, QStringLiteral("ProgramUpdateControlFileName"), programName + QStringLiteral(".inf"));
    requiredFileName = ini.ReadString(section, QStringLiteral("ProgramRequiredFilename"), programName);
    if (updater) {
        // Unlike the program phase, this path ends in a slash, and placeholders that ConvertPrefix
        // replaces with it inherit that slash.
        localAppPath = fUpdaterFolder + u'/';
        databasePath.clear();
    } else {
        localAppPath = ApplicationFolder();
        databasePath = localAppPath + QStringLiteral("/data");
    }
    // Written only in verbose mode; type, folders and addresses come from ReadSettings, so that
    // must run first.
    LogVerbose(QStringLiteral("\r\nКонфигурация на обновяването:"));
    LogVerbose(QStringLiteral("  NovaupUpdateType=") + updateType);
    LogVerbose(QStringLiteral("  NovaupUpdateControlFileLocationUNC=") + folders.join(u'|'));
    LogVerbose(QStringLiteral("  NovaupUpdateControlFileLocationURL=") + addresses.join(u'|'));
    LogVerbose(QStringLiteral("  ProgramName=") + programName);
    LogVerbose(QStringLiteral("  ProgramNameDisplayText=") + displayText);
    LogVerbose(QStringLiteral("  ProgramUpdateControlFileName=") + controlFileName);
    LogVerbose(QStringLiteral("  ProgramLocalAppPath=") + localAppPath);
    LogVerbose(QStringLiteral("  ProgramDatabasePath=") + databasePath);
    LogVerbose(QStringLiteral("  ProgramRequiredFilename=") + requiredFileName);
    LogVerbose(QString());
}

QString TNovaupSession::ControlFileAddress() const
{
    if (updateType == QStringLiteral("http"))
        return addresses.value(0) + u'/' + controlFileName;
    return folders.value(0) + u'/' + controlFileName;
}

// Must follow ReadSettings and LoadPhase because it copies their fields. RestartOptions is taken
// at this moment, while IsConnected is handed over as a function that the engine calls later.
void TNovaupSession::Configure(TWebUpdate& engine)
{
    TWebUpdate::TSettings& s = engine.Settings;
    s.UpdateType = updateType == QStringLiteral("http") ? TUpdateType::utWeb : TUpdateType::utFolder;
    s.URL = ControlFileAddress();
    s.DateFormat = QStringLiteral("dd/MM/yyyy");
    s.Signature = QStringLiteral("WebUpdate");
    s.SignatureCheck = false;
    s.UpdaterFolder = fUpdaterFolder;
    s.RootFolder = ApplicationFolder();
    s.DownloadFolder = fUpdaterFolder + QStringLiteral("/download");
    s.PublicKey = publicKey;
    s.AllowUnsignedFolder = allowUnsignedFolder;
    s.CaFile = caFile;
    s.IsConnected = NovaupIsConnected;
    s.RestartOptions = NovaupRunOptions();
    Attach(engine);
}

// Keeps the smallest code: after 4 (download failed), a later 9 (finished) leaves 4.
void TNovaupSession::SetStatus(int value)
{
    if (value < status)
        status = value;
}

QString TNovaupSession::StatusText(int value)
{
    static const char* const texts[] = {
        "Процедурата по обновяването беше прекъсната от потребителя.",
        "Няма по-нова версия на програмата.\r\n\r\nВие вече разполагате с последната официално пусната версия.\r\n\r\n"
        "Опитайте да се обновите отново след време.",
        "Има нова версия на програмата,\r\nно в момента използвате прекалено стара версия.\r\nОбновяването трябва да "
        "стане на няколко стъпки.\r\n\r\nЗа повече информация, погледнете страничката \"Детайли\".",
        "Вероятно имате проблем с интернет връзката.\r\nИзтеглен е файл, който изглежда повреден.\r\n\r\nОпитайте "
        "отново малко по-късно.\r\nЗа повече информация, погледнете страничката \"Детайли\".",
        "Вероятно имате проблем с интернет връзката.\r\nНе може да се изтегли файл от актуализацията.\r\n\r\nОпитайте "
        "отново малко по-късно.\r\nЗа повече информация, погледнете страничката \"Детайли\".",
        "Вероятно имате проблем с компютърната мрежа.\r\nНе може да се копира файл от актуализацията.\r\n\r\nЗа повече "
        "информация, погледнете страничката \"Детайли\".",
        "Липсва конфигурационният файл за обновяването.\r\nМоже би не сте избрали правилния интернет адрес или "
        "папка.\r\n\r\nЗа повече информация, погледнете страничката \"Детайли\".",
        "Липсва файл в източника за обновяване.\r\n\r\nЗа повече информация, погледнете страничката \"Детайли\".",
        "Няма достъп до файл в източника за обновяване.\r\nВероятно имате проблем с компютърната мрежа.\r\n\r\nЗа "
        "повече информация, погледнете страничката \"Детайли\".",
        "Процедурата по изтегляне на новата версия приключи успешно.\r\n\r\nКогато стартирате отново програма Zorvik, "
        "тя ще Ви попита дали искате да започнете работа с новата версия.\r\n\r\nУспешна работа!",
        "Процедурата по обновяването приключи по неясни причини.\r\n\r\nЗа повече информация, погледнете страничката "
        "\"Детайли\".",
    };
    // Codes outside 0 to 10 get the text at the nearer end: -1 gets the cancel text, and 12 gets
    // the unclear-reason text.
    return QString::fromUtf8(texts[std::clamp(value, 0, 10)]);
}

// Codes 3 to 8 are failures and are red; 9, the success text, is black; 0, 1, 2, 10 and any other
// value are teal.
QColor TNovaupSession::StatusColor(int value)
{
    if (value >= 3 && value <= 8)
        return Qt::red;
    if (value == 9)
        return Qt::black;
    return QColor(0, 128, 128);
}

// A log larger than 1 MiB is deleted at the start of a run rather than trimmed.
void TNovaupSession::StartLog()
{
    QFileInfo info(LogPath());
    if (info.exists() && info.size() > 1048576)
        QFile::remove(LogPath());
    Log(QStringLiteral("Начало на лог ") + QString(51, u'-'));
}

void TNovaupSession::EndLog()
{
    Log(QStringLiteral("Край на лог ") + QString(53, u'-'));
}

// Each line goes both to the log file and, when it is set, to onLogLine.
void TNovaupSession::Log(const QString& text)
{
    TryAppendToLog(LogPath(), QStringLiteral("[%1] ").arg(
                                  QDateTime::currentDateTime().toString(QStringLiteral("dd-MM-yyyy hh:mm"))) +
                                  text + QStringLiteral("\r\n"));
    if (onLogLine)
        onLogLine(text);
}

void TNovaupSession::LogVerbose(const QString& text)
{
    if (verbose)
        Log(text);
}

// Binary units with two decimals in the system locale: 1536 gives 1.50 Кбайта (the decimal sign
// depends on the locale), and anything under 1024 stays whole bytes.
QString TNovaupSession::SizeText(qint64 bytes)
{
    const QLocale locale = QLocale::system();
    if (bytes >= (qint64(1) << 30))
        return locale.toString(double(bytes) / double(qint64(1) << 30), 'f', 2) + QStringLiteral(" Гбайта");
    if (bytes >= (qint64(1) << 20))
        return locale.toString(double(bytes) / double(qint64(1) << 20), 'f', 2) + QStringLiteral(" Мбайта");
    if (bytes >= 1024)
        return locale.toString(double(bytes) / 1024.0, 'f', 2) + QStringLiteral(" Кбайта");
    return QString::number(bytes) + QStringLiteral(" байта");
}

// The engine is kept as a raw pointer and every callback captures this, so the engine and the
// session must each outlive the other's use of it.
void TNovaupSession::Attach(TWebUpdate& engine)
{
    fEngine = &engine;
    engine.OnStatus = [this](const QString& text, int, int errorCode) { HandleStatus(text, errorCode); };
    engine.OnProgress = [this](const QString& text) { Log(QStringLiteral("Progress = ") + text); };
    engine.OnFileProgress = [this](const QString& name, qint64 size, qint64 soFar) {
        HandleFileProgress(name, size, soFar);
    };
    engine.OnFileDownloaded = [this](const QString& name) { HandleFileDownloaded(name); };
    engine.OnGetFileList = [this](const QStringList& files, const QString& folder) { HandleFileList(files, folder); };
    engine.OnConvertPrefix = [this](QString& text) { ConvertPrefix(text); };
    engine.OnCustomProcess = [](const QString&, const QString&) {};
}

void TNovaupSession::ConvertPrefix(QString& text)
{
    const QString before = text;
    const QString address = fEngine ? fEngine->Settings.URL : QString();
    text.replace(QStringLiteral("{ProgramLocalAppPath}"), localAppPath);
    text.replace(QStringLiteral("{ProgramDatabasePath}"), databasePath);
    text.replace(QStringLiteral("{URL}"), WithoutLastPart(address) + u'/' + programName);
    text.replace(QStringLiteral("{NovaupUpdateControlFileLocation}"), WithoutLastPart(address));
    LogVerbose(QStringLiteral("ConvertPrefix %1 to %2").arg(before, text));
}

// Returns the part below localAppPath, or the path unchanged if it lies outside. The added slash
// keeps /opt/app2/x from counting as inside /opt/app.
QString TNovaupSession::RelativeToApp(const QString& path) const
{
    const QString base = QDir::cleanPath(localAppPath);
    const QString clean = QDir::cleanPath(path);
    if (clean.startsWith(base + u'/'))
        return clean.mid(base.size() + 1);
    return path;
}

void TNovaupSession::HandleStatus(const QString& text, int errorCode)
{
    LogVerbose(QStringLiteral("Status = ") + text);
    auto has = [&](const char* phrase) { return text.contains(QString::fromUtf8(phrase)); };
    // Matching is by substring of the engine's text, and only the first phrase that matches acts.
    if (has("Finished processing update control file")) {
        // The copy marks the version as installed: only after a run in which nothing failed.
        if (status > 8)
            SaveControlCopy();
        else
            Log(QStringLiteral("Копието на конфигурационния файл не се записва, защото обновяването не е пълно."));
        // This can only lower a status still at 10; an earlier failure code stays.
        SetStatus(9);
    } else if (has("Refused update control file : ")) {
        SetStatus(3);
        // The reason is whatever follows the first " : ", so "Refused update control file :
        // expired" is logged with "expired.".
        refusal = QStringLiteral("Конфигурационният файл за обновяването е отхвърлен: ") +
                  text.mid(text.indexOf(QStringLiteral(" : ")) + 3) + u'.';
        Log(refusal);
    } else if (has("Unsigned update control file accepted")) {
        unsignedAccepted = true;
        Log(QStringLiteral("ВНИМАНИЕ: ") + UnsignedWarning());
    } else if (has("No new version found")) {
        SetStatus(1);
    } else if (has("Download update : No new version of the file: ")) {
        HandleFileDownloaded(QString());
    } else if (has("Checking version of file: ")) {
        if (onProgressText)
            onProgressText(QStringLiteral("Проверка за нова версия на файла:  ") + RelativeToApp(text.mid(26)));
    } else if (has("Uncompressing file: ")) {
        if (onProgressText)
            onProgressText(QStringLiteral("Разкомпресиране на архивирания файл:  ") + text.mid(20));
    } else if (has("CURRENT_LOCAL_VERSION_FILE=")) {
        const TFileVersion v = FileVersionOf(text.mid(27));
        // Prints major.minor.release from the two 32-bit halves: ms 0x00020003 and ls 0x00040000
        // give 2.3.4.
        LogVerbose(QStringLiteral("ProgramLocalAppCurrentVersion = %1.%2.%3")
                       .arg(v.ms >> 16)
                       .arg(v.ms & 0xFFFF)
                       .arg(v.ls >> 16));
    } else if (has("Current version too old: ")) {
        SetStatus(2);
        // Expects current<minimum<target<package. "1.0<1.5<2.0<" logs that 2.0 needs at least 1.5
        // while 1.0 is installed, with no package line because the fourth part is empty. Fewer
        // parts set the status but log nothing.
        const QStringList parts = text.mid(25).split(u'<');
        if (parts.size() >= 4 && !parts[0].isEmpty()) {
            Log(QStringLiteral("\r\nПреди да се обновите до версия %1 е необходимо да имате поне версия %2,\r\nно "
                               "текущата е %3. Обновяването трябва да стане на няколко стъпки.")
                    .arg(parts[2], parts[1], parts[0]));
            if (!parts[3].isEmpty())
                Log(QStringLiteral(
                        "Опитайте да изтеглите и да се обновите със следния по-стар пакет за обновяване:\r\n") +
                    parts[3]);
            Log(QStringLiteral("Желателно е да се свържете с Вашия дилър за съдействие.\r\n"));
        }
    } else if (has("control file not found")) {
        SetStatus(6);
        Log(QStringLiteral("Липсва конфигурационният файл за обновяването."));
    } else if (has("File not found : ")) {
        MissingSourceFile(text.mid(17));
    } else if (has("Http status : ")) {
        // A 404 counts as a missing source file (7 or 8); any other HTTP error counts as a failed
        // download (4).
        if (errorCode == 404) {
            MissingSourceFile(text);
        } else {
            SetStatus(4);
            Log(QStringLiteral("Не може да се изтегли файл от актуализацията:\r\n") + text);
        }
    } else if (has("Cannot download update file :")) {
        SetStatus(4);
        Log(QStringLiteral("Не може да се изтегли файл от актуализацията:\r\n") + text);
    } else if (has("Checksum mismatch for downloaded file")) {
        SetStatus(3);
        Log(QStringLiteral("Изтеглен е файл, който изглежда повреден:\r\n") + text);
    } else if (has("Invalid signature in update control file")) {
        // A control file that is not the maker's, or was changed after signing, is as good as damaged.
        SetStatus(3);
        refusal = QStringLiteral("Конфигурационният файл за обновяването не е подписан от производителя или е "
                                 "променен след подписването; нищо не е изтеглено.");
        Log(refusal + QStringLiteral("\r\n") + text);
    } else if (has("New version found : ")) {
        // The versions come as old<new, e.g. "1.2<1.3". With no '<', or one in first place,
        // nothing is shown or logged.
        const QString versions = text.mid(20);
        const qsizetype lt = versions.indexOf(u'<');
        if (lt > 0) {
            const QString oldPart = versions.left(lt), newPart = versions.mid(lt + 1);
            LogVerbose(QStringLiteral("ProgramLocalAppOldVersion = ") + oldPart);
            const QString first = QStringLiteral("Има нова версия на %1.\r\nОбновяване от текущата версия %2 до новата "
                                                 "версия %3.")
                                      .arg(displayText, oldPart, newPart);
            if (onProgressText)
                onProgressText(first + QStringLiteral("\r\n\r\nМоже да продължите работа с Zorvik, докато се изтеглят "
                                                      "файловете."));
            Log(first);
        }
    }
}

// The same path reported twice in a row is handled once. A path that starts with two backslashes
// is a network share and counts as no access (8); anything else counts as missing (7).
void TNovaupSession::MissingSourceFile(const QString& path)
{
    if (path == fLastMissing)
        return;
    fLastMissing = path;
    if (path.startsWith(QStringLiteral("\\\\"))) {
        SetStatus(8);
        Log(QStringLiteral("Няма достъп до файл в източника за обновяване:\r\n") + path);
    } else {
        SetStatus(7);
        Log(QStringLiteral("Липсва файл в източника за обновяване:\r\n") + path);
    }
}

// Copies the downloaded control file to the place its [update] localINFversion names, after
// placeholders are replaced, and only when PathInside yields a path in the updater folder. An
// existing copy is made writable and removed first, because QFile::copy does not overwrite.
void TNovaupSession::SaveControlCopy()
{
    if (!fEngine || fEngine->ControlFilePath().isEmpty())
        return;
    const TIniFile control(fEngine->ControlFilePath());
    QString target = control.ReadString(QStringLiteral("update"), QStringLiteral("localINFversion"));
    if (target.isEmpty())
        return;
    ConvertPrefix(target);
    target = ToLocalSeparators(target);
    const std::optional<QString> inside = PathInside(fUpdaterFolder, target);
    if (!inside) {
        Log(QStringLiteral("Копието на конфигурационния файл не се записва извън папката на обновяващата програма: ") +
            target);
        return;
    }
    QFile old(*inside);
    if (old.exists()) {
        old.setPermissions(old.permissions() | QFileDevice::WriteOwner);
        old.remove();
    }
    QDir().mkpath(QFileInfo(*inside).absolutePath());
    if (QFile::copy(fEngine->ControlFilePath(), *inside))
        LogVerbose(QStringLiteral("Saved update control file to: ") + *inside);
    else
        Log(QStringLiteral("Конфигурационният файл не може да се запише в ") + *inside);
}

// bytesDownloaded counts only finished files, so the total shown adds the current file's progress.
// A file is added once soFar reaches size, and a size of 0 is never added. Names outside the
// application folder show only their file name.
void TNovaupSession::HandleFileProgress(const QString& name, qint64 size, qint64 soFar)
{
    LogVerbose(QStringLiteral("FileProgress = %1 %2 from %3").arg(name).arg(soFar).arg(size));
    QString shown = RelativeToApp(name);
    if (shown == name)
        shown = QFileInfo(name).fileName();
    if (onFileProgress)
        onFileProgress(QStringLiteral("Изтегляне на:  ") + shown,
                       QStringLiteral("Дотук изтеглено от текущия файл:  ") + SizeText(soFar) +
                           QStringLiteral(" от общо ") + SizeText(size),
                       QStringLiteral("Общ размер на изтеглените файлове:  ") + SizeText(bytesDownloaded + soFar), size,
                       soFar);
    if (size > 0 && soFar >= size)
        bytesDownloaded += size;
}

// An empty name stands for a file that needed no download, so it still counts. The total shown is
// never below the count handled: 5 handled from a list of 4 shows "5 от 5". Nothing is counted
// before a file list arrives.
void TNovaupSession::HandleFileDownloaded(const QString& name)
{
    if (!name.isEmpty())
        Log(QStringLiteral("FileDownloaded = ") + name);
    if (fileCount > 0) {
        ++filesHandled;
        const int larger = std::max(fileCount, filesHandled);
        if (onFilesCounted)
            onFilesCounted(QStringLiteral("Брой обновени файлове: %1 от %2 общо.").arg(filesHandled).arg(larger),
                           larger, filesHandled);
    }
}

// Resets the counters for each new list. In the program phase the control-file copy is also
// protected: with download folder /a/dl and localINFversion expanding to /a/dl/Zorvik.inf,
// "{URL}/Zorvik.inf" is added to keep, so CleanDownloadFolder does not delete it. Every other
// unlisted file there is removed.
void TNovaupSession::HandleFileList(const QStringList& files, const QString& downloadFolder)
{
    fileCount = int(files.size());
    filesHandled = 0;
    LogVerbose(QStringLiteral("GetFileList = ") + files.join(u'|'));
    if (updaterPhase || !fEngine)
        return;
    fDownloadFolder = QDir::cleanPath(downloadFolder);
    QStringList keep = files;
    const TIniFile control(fEngine->ControlFilePath());
    QString copy = control.ReadString(QStringLiteral("update"), QStringLiteral("localINFversion"));
    if (!copy.isEmpty()) {
        ConvertPrefix(copy);
        copy = ToLocalSeparators(copy);
        const QString folder = QDir::cleanPath(downloadFolder);
        if (copy.startsWith(folder))
            keep.append(QStringLiteral("{URL}") + copy.mid(folder.size()));
    }
    CleanDownloadFolder(keep, downloadFolder);
}

// Acts only in the program phase, only when CancelFor(status) holds, and only after a file list
// has set the download folder.
void TNovaupSession::DiscardFailedDownload()
{
    if (updaterPhase || !CancelFor(status) || fDownloadFolder.isEmpty())
        return;
    // Only the folder the application installs from: a control file may name any folder of the installation as
    // its download folder, the installation itself among them.
    const QString installedFrom = QDir::cleanPath(fUpdaterFolder + QStringLiteral("/download"));
    if (QFileInfo(fDownloadFolder) != QFileInfo(installedFrom) || !PathInside(ApplicationFolder(), installedFrom) ||
        !QFileInfo(installedFrom).isDir())
        return;
    if (QDir(installedFrom).removeRecursively())
        Log(QStringLiteral("Обновяването не завърши успешно; изтеглените файлове в %1 са изтрити.")
                .arg(fDownloadFolder));
    else
        Log(QStringLiteral("Обновяването не завърши успешно, но папката %1 не може да бъде изтрита.")
                .arg(fDownloadFolder));
}

// keep holds entries of the form {URL}/relative/path, compared case-insensitively. A file is also
// kept when its name plus ".rar" is listed, so {URL}/sub/a.dll.rar keeps sub/a.dll.
void TNovaupSession::CleanDownloadFolder(const QStringList& keep, const QString& folder)
{
    const QString root = QDir::cleanPath(folder);
    // Only a download folder inside the installation is ever cleaned.
    if (!PathInside(ApplicationFolder(), root) || !QFileInfo(root).isDir())
        return;
    auto kept = [&](const QString& name) {
        for (const QString& k : keep)
            if (k.compare(name, Qt::CaseInsensitive) == 0 ||
                k.compare(name + QStringLiteral(".rar"), Qt::CaseInsensitive) == 0)
                return true;
        return false;
    };
    std::function<void(const QString&)> walk = [&](const QString& dir) {
        const QFileInfoList entries =
            QDir(dir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& e : entries) {
            // A link to a folder is not followed but is handled like a file, so nothing outside
            // the folder is walked, while the link itself may be removed.
            if (e.isDir() && !e.isSymLink()) {
                walk(e.absoluteFilePath());
                continue;
            }
            QString relativeFolder = QDir(root).relativeFilePath(e.absolutePath());
            // A file in the root becomes {URL}/name, and one in sub becomes {URL}/sub/name.
            relativeFolder = relativeFolder == QStringLiteral(".") ? QStringLiteral("/") : u'/' + relativeFolder + u'/';
            if (kept(QStringLiteral("{URL}") + relativeFolder + e.fileName()))
                continue;
            QFile file(e.absoluteFilePath());
            // Read-only files are made owner-writable so they can be removed; a removal that fails
            // is skipped without a log line.
            file.setPermissions(file.permissions() | QFileDevice::WriteOwner);
            if (file.remove())
                Log(QStringLiteral("Изтрит ненужен файл %1.").arg(e.absoluteFilePath()));
        }
        // Folders left empty are removed bottom-up as the recursion returns, the root itself
        // included.
        if (QDir(dir).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot) &&
            QDir().rmdir(dir))
            Log(QStringLiteral("Изтрита празна папка %1.").arg(dir));
    };
    walk(root);
}
