#pragma once

#include "WebUpdate.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// The updater's data module: its settings file "Novaup.ini", the target of the current phase, the update status,
// the log, and the handling of the engine's events. No widget lives here; the window shows what it reports.
class TNovaupSession
{
public:
    // The updater's own folder (with Novaup.ini, UnRAR, upd); the application folder is two levels above.
    explicit TNovaupSession(QString updaterFolder);

    // ---- settings ----
    QString IniPath() const { return fUpdaterFolder + QStringLiteral("/Novaup.ini"); }
    bool IniExists() const;
    void ReadSettings();
    // The three remembered keys of section Novaup; the read-only mark of the file is cleared first.
    void SaveSettings();
    QString updateType = QStringLiteral("file");
    QStringList folders;   // most recent first
    QStringList addresses; // most recent first
    // "|"-joined list as the settings file keeps it.
    static QStringList ReadList(const QString& text);
    // The text goes to the front (an equal entry elsewhere is removed first); at most three entries.
    static void Remember(QStringList& list, const QString& text);

    // ---- phase ----
    void LoadPhase(bool updaterPhase);
    bool updaterPhase = true;
    QString programName, displayText, controlFileName, requiredFileName;
    QString localAppPath, databasePath;
    QString UpdaterFolder() const { return fUpdaterFolder; }
    QString ApplicationFolder() const;
    // The first remembered folder or address joined with the control file name.
    QString ControlFileAddress() const;
    // Settings of the engine for a run of the current phase.
    void Configure(TWebUpdate& engine);

    // ---- status ----
    static constexpr int kInitialStatus = 10;
    int status = kInitialStatus;
    // Lowers the status; a higher value never replaces a lower one during a run.
    void SetStatus(int value);
    static QString StatusText(int value);
    static QColor StatusColor(int value);

    // ---- log ----
    QString LogPath() const { return fUpdaterFolder + QStringLiteral("/Novaup.log"); }
    void StartLog();
    void EndLog();
    void Log(const QString& text);
    void LogVerbose(const QString& text);
    bool verbose = false;
    std::function<void(const QString&)> onLogLine; // the log view

    // ---- what the window shows ----
    std::function<void(const QString&)> onProgressText;
    std::function<void(const QString& file, const QString& soFar, const QString& total, qint64 max, qint64 value)>
        onFileProgress;
    std::function<void(const QString& text, int max, int value)> onFilesCounted;

    // ---- engine events ----
    void Attach(TWebUpdate& engine);
    void HandleStatus(const QString& text, int errorCode);
    void HandleFileProgress(const QString& name, qint64 size, qint64 soFar);
    void HandleFileDownloaded(const QString& name);
    void HandleFileList(const QStringList& files, const QString& downloadFolder);
    void ConvertPrefix(QString& text);
    qint64 bytesDownloaded = 0;
    int fileCount = 0;
    int filesHandled = 0;

    // After a product phase that failed or was cancelled: removes the download folder its file list named when that
    // is the updater's "download" folder. The application installs whatever that folder holds once the updater has
    // ended without an error code, and part of an update (a new schema without the program that needs it) is worse than
    // none.
    void DiscardFailedDownload();

    static QString SizeText(qint64 bytes);
    // The cancel answer for a status: cancel for 0 and 2 to 8.
    static bool CancelFor(int value) { return value == 0 || (value >= 2 && value <= 8); }

    // The maker's public key (empty: no control file verifies), unsigned control files allowed from a folder, and
    // a private CA for the update host.
    QByteArray publicKey;
    bool allowUnsignedFolder = false;
    QString caFile;
    // Why the engine refused the last control file (a Bulgarian line for the closing page), empty when it did not.
    QString refusal;
    // An unsigned control file was carried out in this session (the closing page warns in red).
    bool unsignedAccepted = false;
    static QString UnsignedWarning();
    QString updateHost;

private:
    void SaveControlCopy();
    void MissingSourceFile(const QString& path);
    void CleanDownloadFolder(const QStringList& keep, const QString& folder);
    QString RelativeToApp(const QString& path) const;

    QString fUpdaterFolder;
    TWebUpdate* fEngine = nullptr;
    QString fLastMissing;
    QString fDownloadFolder; // named by the product phase's file list
};

// Whether the machine has a connection; a state forced from the command line (--assume-online / --assume-offline)
// decides when set.
bool NovaupIsConnected();
void NovaupForceConnection(std::optional<bool> connected);
// How this updater was told to run, as command-line options for the renewed updater the restart program starts:
// "--unattended" and the forced connection state, when set.
QStringList NovaupRunOptions();
