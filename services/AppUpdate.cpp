#include "services/AppUpdate.h"

#include "common/AppPath.h"
#include "common/AppServices.h"
#include "common/Connectivity.h"
#include "common/Errors.h"
#include "common/IniFile.h"
#include "common/InstallPaths.h"
#include "common/LogWriter.h"
#include "common/Settings.h"
#include "db/FBConnection.h"
#include "db/FBDatabase.h"
#include "db/SchemaCheck.h"
#include "db/Sql.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QStringDecoder>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <curl/curl.h>
#include <exception>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr qsizetype kMaxVersionFile = 1024 * 1024;
constexpr long kExchangeSeconds = 30;
constexpr long kConnectSeconds = 10;
constexpr qsizetype kMaxToolOutput = 16 * 1024;

std::optional<TVersionInfo> gVersionInfo;
TUpdateBackupHook gBackupHook;
TUpdateProcess gProcess;
QStringList gUpdaterOptions;

void Log(const QString& text)
{
    const QString line =
        QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) + QStringLiteral(" : ") + text;
    TryAppendToLog(LogFile(QStringLiteral("Update.log")), line + QStringLiteral("\r\n"));
}

// ----------------------------------------------------------------------------------------------------------------
// The version file over HTTPS

QString CaFile()
{
    auto absolute = [](const QString& file, const QString& dir) {
        return file.isEmpty() || QFileInfo(file).isAbsolute() ? file : QDir(dir).absoluteFilePath(file);
    };
    const QString own = ReadKeyString(QStringLiteral("tls"), QStringLiteral("caFile")).trimmed();
    if (!own.isEmpty())
        return absolute(own, QFileInfo(SettingsFile()).absolutePath());
    const QString librarySettings = LibrarySettingsFile(AppFile(QStringLiteral("system/")));
    const TIniFile library(librarySettings);
    return absolute(library.ReadString(QStringLiteral("tls"), QStringLiteral("caFile")).trimmed(),
                    QFileInfo(librarySettings).absolutePath());
}

struct TTransfer
{
    QByteArray body;
    bool tooLarge = false;
    bool rangesOffered = false;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<TTransfer*>(user);
    const size_t bytes = size * count;
    if (t->body.size() + qsizetype(bytes) > kMaxVersionFile) {
        t->tooLarge = true;
        return 0; // aborts the transfer
    }
    t->body.append(data, qsizetype(bytes));
    return bytes;
}

size_t ReadHeader(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<TTransfer*>(user);
    const QByteArray line = QByteArray(data, qsizetype(size * count)).trimmed().toLower();
    // Only the headers of the final answer count: an authentication round starts a new set.
    if (line.startsWith("http/"))
        t->rangesOffered = false;
    else if (line.startsWith("accept-ranges:") && line.mid(14).trimmed().split(',').contains("bytes"))
        t->rangesOffered = true;
    return size * count;
}

CURLcode AddCaFile(CURL*, void* sslctx, void* user)
{
    const auto* caFile = static_cast<const QByteArray*>(user);
    if (caFile->isEmpty())
        return CURLE_OK;
    // Added to the system's trust anchors, which curl has loaded already.
    if (X509_STORE_load_file(SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx)), caFile->constData()) != 1) {
        ERR_clear_error();
        return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}

// One request; false (with the reason logged) when it failed or the server did not answer 200.
bool Request(const QByteArray& url, bool headOnly, TTransfer& transfer)
{
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised)
        return false;
    CURL* c = curl_easy_init();
    if (!c)
        return false;
    const QByteArray caFile = QFile::encodeName(CaFile());
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_NOBODY, headOnly ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, kExchangeSeconds);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &AddCaFile);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &caFile);
    // The server may ask for authentication; it is answered with an empty user name and password, and only then
    // (CURLAUTH_ANY asks without credentials first).
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
    curl_easy_setopt(c, CURLOPT_USERPWD, ":");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &ReadHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    const CURLcode result = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(c);
    if (result != CURLE_OK) {
        Log(QStringLiteral("Файлът с версията не може да бъде изтеглен (%1): %2")
                .arg(QString::fromUtf8(url),
                     transfer.tooLarge ? QStringLiteral("файлът е по-голям от допустимото")
                                       : QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(result))));
        return false;
    }
    if (status != 200) {
        Log(QStringLiteral("Сървърът за обновяване отговори с %1 за %2").arg(status).arg(QString::fromUtf8(url)));
        return false;
    }
    return true;
}

// The values of section [update] of a version file's text.
TVersionInfo ParseVersionText(const QString& text)
{
    TVersionInfo info;
    bool inUpdate = false;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        line = line.trimmed();
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            inUpdate = line.mid(1, line.size() - 2).trimmed().compare(u"update", Qt::CaseInsensitive) == 0;
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (!inUpdate || eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key.compare(u"newversion", Qt::CaseInsensitive) == 0)
            info.newVersion = value;
        else if (key.compare(u"newdate", Qt::CaseInsensitive) == 0)
            info.newDate = value;
    }
    return info;
}

// ----------------------------------------------------------------------------------------------------------------
// The update run

// The program keeps its termination signals blocked in every thread (one thread of its own reads them); the tools
// it starts must not inherit that, or they could not be stopped.
void UnblockSignalsInChild(QProcess& process)
{
    process.setChildProcessModifier([] {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
    });
}

// The application's own way of running (nobody in front of it, a forced on-line state), passed on to the updater so
// that it walks through the same way, and to Filora for the program it starts again.
QStringList RunOptions()
{
    QStringList arguments = gUpdaterOptions;
    if (const QString online = AssumedOnlineOption(); !online.isEmpty())
        arguments << online;
    return arguments;
}

// Runs the program with its arguments (no shell) and waits without a time limit: the updater is a wizard the user
// works through. -1 when it cannot be started or does not end normally.
int RunAndWait(const QString& program, const QStringList& arguments)
{
    QProcess process;
    // What the tool reports (Schemora names the failing statement) goes to the update log for support.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(QFileInfo(program).absolutePath());
    UnblockSignalsInChild(process);
    process.start(program, arguments);
    if (!process.waitForStarted(-1)) {
        Log(QStringLiteral("%1 не може да бъде стартирана: %2").arg(program, process.errorString()));
        return -1;
    }
    process.waitForFinished(-1);
    const QString output = QString::fromUtf8(process.readAll().left(kMaxToolOutput)).trimmed();
    if (!output.isEmpty())
        Log(QFileInfo(program).fileName() + QStringLiteral(": ") + output);
    if (process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

// Whether an updater runs from tools/Novaup now: it holds its lock file (QLockFile: the holder's process identifier
// on the first line) and that process lives.
bool UpdaterRunning()
{
    QLockFile lock(AppFile(QStringLiteral("tools/Novaup/Novaup.lock")));
    qint64 pid = 0;
    QString host, application;
    if (!lock.getLockInfo(&pid, &host, &application) || pid <= 0)
        return false;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// Runs the updater and waits for the whole update it does, without a time limit (a wizard the user works through).
// The updater may renew itself: it then ends while its restart program (upd) starts the new version, which carries
// the update on. Both inherit the updater's output channel, so the run waits until that channel closes; once the
// first updater has ended, though, only for a short grace (upd starting the new version) and then as long as an
// updater holds its lock, so that another program the updater opened cannot hold the run. Answers the first
// updater's exit code, -1 when it could not be started or did not end normally.
int RunUpdater(const QString& program, const QStringList& arguments)
{
    constexpr qint64 kGraceMs = 10000;
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0)
        return RunAndWait(program, arguments);
    QProcess process;
    process.setWorkingDirectory(QFileInfo(program).absolutePath());
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    const int writeEnd = channel[1];
    process.setChildProcessModifier([writeEnd] {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // dup2 leaves the copies open across exec.
        dup2(writeEnd, STDOUT_FILENO);
        dup2(writeEnd, STDERR_FILENO);
    });
    process.start(program, arguments);
    ::close(writeEnd);
    if (!process.waitForStarted(-1)) {
        ::close(channel[0]);
        Log(QStringLiteral("%1 не може да бъде стартирана: %2").arg(program, process.errorString()));
        return -1;
    }
    QByteArray output;
    QElapsedTimer sinceEnd;
    for (;;) {
        pollfd ready{channel[0], POLLIN, 0};
        if (::poll(&ready, 1, 200) > 0) {
            char block[4096];
            const ssize_t got = ::read(channel[0], block, sizeof block);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
                break; // every holder of the channel has ended
            if (got > 0 && output.size() < kMaxToolOutput)
                output.append(block, qsizetype(got));
        }
        if (!sinceEnd.isValid() && process.waitForFinished(0))
            sinceEnd.start();
        if (sinceEnd.isValid() && sinceEnd.elapsed() > kGraceMs && !UpdaterRunning())
            break;
    }
    ::close(channel[0]);
    process.waitForFinished(-1);
    const QString text = QString::fromUtf8(output.left(kMaxToolOutput)).trimmed();
    if (!text.isEmpty())
        Log(QFileInfo(program).fileName() + QStringLiteral(": ") + text);
    if (process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

// A database without the version table (older than the table, or of another program) is upgraded like one of
// version 0.00 without a date.
bool VersionTableExists()
{
    return ReadQueryValue(QStringLiteral("SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = :NAME"),
                          TParamList{{QStringLiteral("NAME"), QStringLiteral("INI")}})
               .toInt() > 0;
}

QString ReadVersionValue(const QString& key)
{
    const QVariant value =
        ReadQueryValue(QStringLiteral("SELECT FIRST(1) INI_VALUE FROM INI WHERE INI_SECTION ='Version' AND "
                                      "INI_KEY = :KEY"),
                       TParamList{{QStringLiteral("KEY"), key}});
    return value.isNull() ? QString() : value.toString().trimmed();
}

// Copies `from` over `to` (keeping the file's permissions); false when the copy failed.
bool CopyOver(const QString& from, const QString& to)
{
    if (QFileInfo::exists(to) && !QFile::remove(to))
        return false;
    return QFile::copy(from, to);
}

// Copies a downloaded program to `to`. A download carries no executable bits: the copy gets those of the program it
// stands in for (`former`, when it exists), else those of the running program. False when the copy failed or cannot
// be made executable.
bool CopyProgram(const QString& from, const QString& to, const QString& former)
{
    constexpr QFileDevice::Permissions kExecutable =
        QFileDevice::ExeOwner | QFileDevice::ExeUser | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    if (!QFileInfo(from).isFile() || !QFile::copy(from, to))
        return false;
    const QString model = QFileInfo::exists(former) ? former : ExecutableFilePath();
    QFileDevice::Permissions executable = QFile::permissions(model) & kExecutable;
    if (!executable)
        executable = QFileDevice::ExeOwner | QFileDevice::ExeUser;
    if (!QFile::setPermissions(to, QFile::permissions(to) | executable)) {
        QFile::remove(to);
        return false;
    }
    return true;
}

// Ends the run without a message: the reason goes to the log and the database connection stays closed.
void Stop(const QString& reason)
{
    Log(QStringLiteral("Обновяването спря: ") + reason);
    TFBConnection::InstanceFree();
}

void EndProcess(int exitCode)
{
    if (gProcess.endProcess) {
        gProcess.endProcess(exitCode);
        return;
    }
    // At once: Filora waits for this process, and nothing of the shut-down may touch the files it replaces.
    std::fflush(nullptr);
    _exit(exitCode);
}

// A packaged installation is renewed by the package system, never by the updater (which would replace files the
// package manager owns). The database of a newer program is upgraded at its first start with the script the package
// ships: tools/Schemora.sql (tools/patch/Schemora.sql for a patch version), after a backup as in the update run.
void RunPackagedUpgrade(const TAppVersion& dbVersion, const QString& lastUpdateDate)
{
    QString script;
    if (!dbVersion.fPatchVersion) {
        const QString database = DefaultConnectParams().Database;
        if (QFileInfo::exists(AppFile(QStringLiteral("system/libpArkivo.so"))) && gBackupHook && !gBackupHook(database))
            return Stop(QStringLiteral("архивът на базата данни преди обновяването не беше направен"));
        script = AppFile(QStringLiteral("tools/Schemora.sql"));
    } else {
        script = AppFile(QStringLiteral("tools/patch/Schemora.sql"));
    }
    if (!QFileInfo(script).isFile())
        return Stop(QStringLiteral("пакетът на програмата не съдържа скрипта ") + script);
    const QString mode = dbVersion.fPatchVersion ? dbVersion.ToString() : lastUpdateDate;
    const int code = RunAndWait(AppFile(QStringLiteral("Schemora")),
                                {DefaultConnectParams().Database, mode, script, QString(), QString()});
    if (code != 0)
        return Stop(QStringLiteral("Schemora завърши с код %1").arg(code));
    Log(QStringLiteral("Базата данни е обновена за версията на инсталирания пакет"));
}

void RunUpdate(bool automatic)
{
    // 1. What the database is at; then the database must be free for the tools.
    const bool versioned = VersionTableExists();
    const QString lastUpdateDate = versioned ? ReadVersionValue(QStringLiteral("LastUpdateDate")) : QString();
    const TAppVersion dbVersion(versioned ? ReadVersionValue(QStringLiteral("ProgramVersion")) : QString());
    TFBConnection::InstanceFree();
    if (IsPackaged())
        return RunPackagedUpgrade(dbVersion, lastUpdateDate);
    const QString toolsScript = AppFile(QStringLiteral("tools/Schemora.sql"));
    if (QFileInfo::exists(toolsScript))
        QFile::remove(toolsScript);

    // 2. The updater fetches the files, unless the files on disk already announce what is needed.
    const QString download = AppFile(QStringLiteral("tools/Novaup/download"));
    if (NeedsToDownloadFiles(dbVersion) || !automatic) {
        const int code = RunUpdater(AppFile(QStringLiteral("tools/Novaup/Novaup")), RunOptions());
        if (code != 0)
            return Stop(QStringLiteral("програмата за обновяване завърши с код %1").arg(code));
        if (!QFileInfo(download).isDir())
            return Stop(QStringLiteral("липсва папката ") + download);
    }

    // 3. Whether the database is upgraded at all.
    const std::optional<TVersionInfo>& info = gVersionInfo;
    bool upgrade = true;
    if (info) {
        const TAppVersion server(info->newVersion);
        upgrade = dbVersion.fPatchVersion ? dbVersion == server : dbVersion < server;
    }

    if (upgrade) {
        // 4. The script and the tool.
        QString script;
        if (!dbVersion.fPatchVersion) {
            const QString backups = DataFile(QStringLiteral("data/backups"));
            if (!QDir().mkpath(backups))
                return Stop(QStringLiteral("папката ") + backups + QStringLiteral(" не може да бъде създадена"));
            const QString database = DefaultConnectParams().Database;
            if (QFileInfo::exists(AppFile(QStringLiteral("system/libpArkivo.so"))) && gBackupHook &&
                !gBackupHook(database))
                return Stop(QStringLiteral("архивът на базата данни преди обновяването не беше направен"));
            script = AppFile(QStringLiteral("tools/Novaup/download/tools/Schemora.sql"));
        } else {
            script = AppFile(QStringLiteral("tools/Novaup/download/tools/patch/Schemora.sql"));
        }
        const QString leftScript = AppFile(QStringLiteral("tools/Novaup/Schemora.sql"));
        if (QFileInfo::exists(script)) {
            if (!CopyOver(script, toolsScript))
                return Stop(QStringLiteral("скриптът не може да бъде копиран в ") + toolsScript);
        } else if (QFileInfo::exists(leftScript)) {
            if (!CopyOver(leftScript, toolsScript))
                return Stop(QStringLiteral("скриптът не може да бъде копиран в ") + toolsScript);
            QFile::remove(leftScript);
        }
        const QString schemora = AppFile(QStringLiteral("Schemora"));
        if (!QFileInfo::exists(schemora)) {
            const QString former = AppFile(QStringLiteral("tools/Schemora"));
            if (!CopyProgram(AppFile(QStringLiteral("tools/Novaup/download/Schemora")), schemora, former))
                return Stop(QStringLiteral("новият Schemora не може да бъде поставен в ") + schemora);
            if (QFileInfo::exists(former))
                QFile::remove(former);
        }

        // 5. The database tool upgrades the schema.
        const QString mode = dbVersion.fPatchVersion ? dbVersion.ToString() : lastUpdateDate;
        const int code =
            RunAndWait(schemora, {DefaultConnectParams().Database, mode, toolsScript, QString(), QString()});
        if (code != 0)
            return Stop(QStringLiteral("Schemora завърши с код %1").arg(code));
    }

    // 6. Filora replaces the program files once this process has ended.
    const QString backup = AppFile(QStringLiteral("backup"));
    if (!QDir().mkpath(backup))
        return Stop(QStringLiteral("папката ") + backup + QStringLiteral(" не може да бъде създадена"));
    const qint64 pid = gProcess.processId != 0 ? gProcess.processId : QCoreApplication::applicationPid();
    const QString executable = gProcess.executable.isEmpty() ? ExecutableFilePath() : gProcess.executable;
    const QString filora = AppFile(QStringLiteral("tools/Novaup/Filora"));
    // Filora outlives this process: it clears the blocked termination signals itself on start, and it gets no
    // standard channels of ours, which would otherwise stay open (a pipe of whoever started us) until it ends.
    QProcess fileTool;
    fileTool.setProgram(filora);
    fileTool.setArguments(FiloraArguments(pid, GetRealAppPath(), executable, RunOptions()));
    fileTool.setWorkingDirectory(GetRealAppPath());
    fileTool.setStandardInputFile(QProcess::nullDevice());
    fileTool.setStandardOutputFile(QProcess::nullDevice());
    fileTool.setStandardErrorFile(QProcess::nullDevice());
    if (!fileTool.startDetached())
        return Stop(QStringLiteral("Filora не може да бъде стартирана"));
    Log(QStringLiteral("Filora е стартирана; програмата приключва с код %1").arg(kUpdateExitCode));
    EndProcess(kUpdateExitCode);
}

} // namespace

// --------------------------------------------------------------------------------------------------------------------

TAppVersion InstalledVersion(const TAppVersion& program)
{
    // An update may bring no new program at all (a help page, a database patch). The control file that the last
    // complete run put into tools/Novaup names the version it installed; without it the installation would be
    // offered the same update again after every start.
    const QString file = AppFile(QStringLiteral("tools/Novaup/Zorvik-P.inf"));
    if (!QFileInfo(file).isFile())
        return program;
    const TAppVersion installed(TIniFile(file).ReadString(QStringLiteral("update"), QStringLiteral("newversion")));
    return program < installed ? installed : program;
}

bool CheckForNewVersion(const TAppVersion& current, QString& message)
{
    message.clear();
    gVersionInfo.reset();
    gVersionInfo = GetVersionInfo();
    if (!gVersionInfo)
        return false;
    const TAppVersion server(gVersionInfo->newVersion);
    if (!(InstalledVersion(current) < server))
        return false;
    message = QStringLiteral("Налична е новата версия %1 на продукта \"Zorvik-P\"").arg(server.ToString());
    return true;
}

std::optional<TVersionInfo> GetVersionInfo()
{
    if (!IsConnectedToInternet())
        return std::nullopt;
    const QString url = VersionFileUrl();
    if (url.isEmpty())
        return std::nullopt;
    const QString text = DownloadFileAsText(url);
    if (text.trimmed().isEmpty())
        return std::nullopt;
    QDir().mkpath(LogFolder());
    return ParseVersionText(text);
}

const std::optional<TVersionInfo>& CurrentVersionInfo()
{
    return gVersionInfo;
}

void SetCurrentVersionInfo(std::optional<TVersionInfo> info)
{
    gVersionInfo = std::move(info);
}

QString VersionFileUrl()
{
    QString host = ReadKeyString(QStringLiteral("endpoints"), QStringLiteral("updateHost")).trimmed();
    if (host.isEmpty())
        return {};
    if (!host.contains(QStringLiteral("://")))
        host.prepend(QStringLiteral("https://"));
    if (!host.endsWith(u'/'))
        host += u'/';
    return host + (GetTestEnvironment() ? QStringLiteral("download/P/PTest/Zorvik-P.inf")
                                        : QStringLiteral("novaup/Zorvik-P.inf"));
}

QString DownloadFileAsText(const QString& url)
{
    const QByteArray address = url.toUtf8();
    TTransfer probe;
    if (!Request(address, true, probe))
        return {};
    if (!probe.rangesOffered) {
        Log(QStringLiteral("Сървърът не предлага %1 на части; файлът не се изтегля").arg(url));
        return {};
    }
    TTransfer transfer;
    if (!Request(address, false, transfer))
        return {};
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    return utf8.decode(transfer.body);
}

QString GetIFile()
{
    for (const char* relative : {"tools/Novaup/download/tools/Novaup/Zorvik-P.inf", "tools/Novaup/Zorvik-P.inf"}) {
        const QString file = AppFile(QString::fromLatin1(relative));
        if (QFileInfo(file).isFile())
            return file;
    }
    return {};
}

bool NeedsToDownloadFiles(const TAppVersion& dbVersion)
{
    const QString file = GetIFile();
    if (file.isEmpty())
        return true;
    const TAppVersion local(TIniFile(file).ReadString(QStringLiteral("update"), QStringLiteral("newversion")));
    if (QFileInfo(file) == QFileInfo(AppFile(QStringLiteral("tools/Novaup/Zorvik-P.inf"))))
        QFile::remove(file);
    if (gVersionInfo)
        return local < TAppVersion(gVersionInfo->newVersion);
    return local < dbVersion;
}

void DoRunAppUpdate(bool automatic)
{
    if (IsPackaged() && !automatic) {
        Log(QStringLiteral("Инсталация от пакет: обновяването минава през системата за пакети"));
        AppServices().ShowMessage(kPackagedUpdateText);
        return;
    }
    try {
        RunUpdate(automatic);
    } catch (const std::exception& e) {
        // The database could not be read (the reason is in the SQL error log already) or a file operation threw.
        Stop(QString::fromUtf8(e.what()));
    }
}

void PostponeAppUpdate()
{
    Log(QStringLiteral("Обновяването при стартиране е отложено: програмата работи без потребител пред екрана (режим "
                       "сървър или --unattended). Ще бъде изпълнено при следващото стартиране с потребител."));
    const QString problem = SchemaProblem();
    if (problem.isEmpty())
        return;
    Log(QStringLiteral("Програмата не продължава без обновяването: ") + problem);
    throw EError(QStringLiteral("Базата данни не може да се използва, преди програмата да бъде обновена: %1. "
                                "Стартирайте програмата с потребител пред екрана, за да се изпълни обновяването.")
                     .arg(problem));
}

void SetUpdateBackupHook(TUpdateBackupHook hook)
{
    gBackupHook = std::move(hook);
}

void SetUpdaterOptions(QStringList options)
{
    gUpdaterOptions = std::move(options);
}

void SetUpdateProcess(TUpdateProcess process)
{
    gProcess = std::move(process);
}

QStringList FiloraArguments(qint64 processId, const QString& appDir, const QString& executable,
                            const QStringList& options)
{
    auto folder = [](QString path) { return path.endsWith(u'/') ? path : path + u'/'; };
    const QString app = folder(appDir);
    return QStringList{QString::number(processId),
                       app,
                       app + QStringLiteral("tools/Novaup/download/"),
                       QStringLiteral("batch"),
                       executable,
                       app + QStringLiteral("backup/"),
                       QStringLiteral("-1"),
                       QStringLiteral("True")} +
           options;
}
