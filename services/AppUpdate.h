#pragma once

// The update check and the update run of the application.
//
// The check reads the product's version file from the maker's update host (pSettings.ini [endpoints] updateHost,
// empty until an administrator fills it in; the test environment reads the test path of the same host) and
// compares its `newversion` with the running version. The run brings the installation up to date: the updater
// fetches the new files into tools/Novaup/download (the run waits for the whole updater, a renewed version of
// it included), Schemora upgrades the database with the shipped script, and
// Filora replaces the program files once this process has ended.
//
// Everything here runs on the user-interface thread. No widget is used: the updater and the tools bring their own
// windows, and every failed step stops the run without a message (the reason goes to logs/Update.log).

#include "common/AppVersion.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// The last version file read from the server.
struct TVersionInfo
{
    QString newVersion;
    QString newDate;
};

// The version this installation is at: `program`, or the version of the last update installed when that is newer
// (an update that delivered no new program).
TAppVersion InstalledVersion(const TAppVersion& program);

// Whether the server announces a version newer than what is installed (`current`, see InstalledVersion). `message` is
// emptied first and, when the answer is true, holds "Налична е новата версия <new> на продукта "Zorvik-P"". The version
// information read is kept for the update run (CurrentVersionInfo) until the next check.
bool CheckForNewVersion(const TAppVersion& current, QString& message);

// Reads the version file from the server: none when off-line, when the host is not configured, when the server does
// not offer the file in byte ranges or answers an error, and when the file is empty.
std::optional<TVersionInfo> GetVersionInfo();

// The information kept by the last CheckForNewVersion; none before the first check or when it found nothing.
const std::optional<TVersionInfo>& CurrentVersionInfo();
void SetCurrentVersionInfo(std::optional<TVersionInfo> info);

// The address of the version file: "https://<updateHost>/novaup/Zorvik-P.inf", or the test path
// "download/P/PTest/Zorvik-P.inf" when the trace flag is on; empty when no host is configured. A host may carry a
// scheme and a path prefix.
QString VersionFileUrl();

// The file's text (UTF-8) over HTTPS with the server certificate verified (the system's CA store, plus pSettings.ini
// [tls] caFile, else the library's system/Settings.ini [tls] caFile). The server is first asked with a HEAD request
// whether it serves the file in byte ranges; only when it does is the file fetched. A request for authentication is
// answered with an empty user name and password. Empty on any failure; bodies above 1 MiB and exchanges longer than
// 30 s count as failures.
QString DownloadFileAsText(const QString& url);

// The local version file the updater leaves: tools/Novaup/download/tools/Novaup/Zorvik-P.inf, then
// tools/Novaup/Zorvik-P.inf; empty when neither exists.
QString GetIFile();

// Whether the updater must fetch files before the database and the program can be brought up to date: true without a
// local version file; otherwise whether the local file's version is older than the server's (when a check found
// one) or than `dbVersion`. A local file in the updater's folder is deleted once read.
bool NeedsToDownloadFiles(const TAppVersion& dbVersion);

// What the update run says in a packaged installation (common/InstallPaths.h), where the package system brings new
// versions: the run shows it (IAppServices::ShowMessage) instead of starting the updater.
inline const QString kPackagedUpdateText = QStringLiteral(
    "Тази инсталация на Zorvik-P е от пакет и се обновява заедно с останалите програми на системата.\n"
    "Обновете я с програмата за обновяване на софтуера (например „Софтуер“ или „Обновяване на софтуера“) "
    "или в терминал:\n"
    "    sudo apt update\n"
    "    sudo apt install --only-upgrade zorvik-p\n"
    "Базата данни се обновява автоматично при първото стартиране на новата версия.");

// The update run (automatic: started by the installation check). In a packaged installation the run started by the
// user only shows kPackagedUpdateText; the automatic one upgrades the database with the shipped script (after a
// backup) and returns, the program going on. Ends the process with exit code 15 after starting
// Filora, or returns when a step stopped it; the shared database connection is closed in both cases.
void DoRunAppUpdate(bool automatic);

// The update run of a start that nobody watches (server mode, --unattended): the updater's and the tools' windows would
// wait for nobody, so the run is put off to the next start with a user in front of the program, which runs it as
// usual (nothing is recorded). Writes the reason to logs/Update.log and answers; throws EError with a text for the
// user when the database cannot be worked on until the update has run (db/SchemaCheck.h).
void PostponeAppUpdate();

// The database backup before a full upgrade, given the database file; false stops the run. The application joins
// it to the backup library; without one (or without system/libpArkivo.so) no backup is made.
using TUpdateBackupHook = std::function<bool(const QString& database)>;
void SetUpdateBackupHook(TUpdateBackupHook hook);

// How the application runs, passed on to the updater so that it walks through the same way, and to the program
// Filora starts again after the update: "--unattended" when nobody sits in front of the program (set at start-up;
// none by default). A forced on-line state goes with it ("--assume-online" / "--assume-offline",
// common/Connectivity.h).
void SetUpdaterOptions(QStringList options);

// What the run needs of its own process: how it ends (default: at once, with the exit code, nothing of the
// shut-down running), its process identifier and the executable Filora restarts. Empty members keep the defaults.
struct TUpdateProcess
{
    std::function<void(int exitCode)> endProcess;
    qint64 processId = 0;
    QString executable;
};
void SetUpdateProcess(TUpdateProcess process);

// The exit code with which the process ends after handing over to Filora.
inline constexpr int kUpdateExitCode = 15;

// The arguments of Filora (after its program name), in their order: pid, application folder, download folder,
// "batch", executable, backup folder, "-1", "True"; then the options the restarted program gets (how this one runs:
// "--unattended", "--assume-online" / "--assume-offline"), none when it runs as by default. Folders end with '/'.
QStringList FiloraArguments(qint64 processId, const QString& appDir, const QString& executable,
                            const QStringList& options = {});
