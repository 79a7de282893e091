#pragma once

#include "common/Errors.h"

#include <QDate>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class TIniFile;
class TWebTransfer;

// An error the engine raises to its caller: unpacking, folder copying, writing temporary files.
class EWebUpdateError : public EError
{
public:
    using EError::EError;
};

enum class TUpdateType
{
    utFTP,
    utWeb,
    utFolder,
};

// The update engine: reads an update control file from a folder or an HTTPS source, decides whether a new version
// exists, fetches the listed files into the download folder, unpacks RAR archives with the UnRAR companion,
// verifies checksums, carries out the control file's instructions and asks for the updater's restart when one of
// its own components was renewed. It runs on the calling thread and talks to its user only through the settings
// and the events below.
//
// What a control file names is outside input. It is carried out only with a valid detached signature (the file
// "<control file>.sig", made with the maker's key) unless unsigned control files are allowed for a folder source;
// a signed one must give every listed file its SHA-256 and every entry of a listed archive its own. Before anything
// is fetched or started the whole control file is checked against fixed rules: the download folder is always
// DownloadFolder, the copy of the control file lies in the updater's folder, the program to restart is one of the
// installation's own, a program to start is a file the same control file delivers with its SHA-256, and every
// date reads in DateFormat. A refusal is reported as "Refused update control file : " + the reason. The files of a
// run are gathered and verified apart and reach the download folder together, only when every one of them did.
class TWebUpdate
{
public:
    struct TSettings
    {
        TUpdateType UpdateType = TUpdateType::utWeb;
        QString URL;
        QString DateFormat = QStringLiteral("dd/MM/yyyy");
        QString Signature = QStringLiteral("WebUpdate");
        bool SignatureCheck = false;
        // The updater's folder: UnRAR, the restart program upd and the scratch folder Temp_Novaup live there.
        QString UpdaterFolder;
        // Every folder and file the control file names must lie here or below (the application folder).
        QString RootFolder;
        // The only download folder a control file may name (empty: "download" in the updater's folder).
        QString DownloadFolder;
        // The maker's public key (PEM text or the base64 of its DER form). Without it nothing signed verifies.
        QByteArray PublicKey;
        // A folder source may serve control files without a signature (they are then reported as such); the old
        // rules apply to their files (MD5 or no checksum), and they may start no program.
        bool AllowUnsignedFolder = false;
        // A private CA for the update host, added to the system's trust anchors.
        QString CaFile;
        int TimeoutSeconds = 30;
        qint64 MaxControlFileSize = 1024 * 1024;
        // Without an answer the engine assumes a connection.
        std::function<bool()> IsConnected;
        // How the updater runs ("--unattended", a forced connection state): the restart program passes these on to
        // the program it starts, so that a renewed updater walks through the same way.
        QStringList RestartOptions;
    };

    TSettings Settings;

    std::function<void(const QString& text, int statusCode, int errorCode)> OnStatus;
    std::function<void(const QString& text)> OnProgress;
    std::function<void(const QString& fileName, qint64 total, qint64 soFar)> OnFileProgress;
    std::function<void(const QString& fileName)> OnFileDownloaded;
    std::function<void(bool& cancel)> OnProgressCancel;
    std::function<void(const QStringList& files, const QString& downloadFolder)> OnGetFileList;
    std::function<void(QString& text)> OnConvertPrefix;
    std::function<void(const QString& message, const QString& parameter)> OnCustomProcess;
    std::function<void(const QString& message, const QString& parameter, bool& allow)> OnCustomValidate;
    std::function<void(const QString& newVersion, const QString& localVersion, bool& isNew)> OnFileVersionCheck;
    std::function<void(bool& allow)> OnAppRestart;
    std::function<void()> OnAppDoClose;

    // The instructions of the control file that need a person. Unassigned, a question counts as No and a text to
    // accept as not accepted; an information or a page to show is only reported.
    std::function<void(const QString& text)> OnShowMessage;
    std::function<bool(const QString& question)> OnQuery;
    // kind "whatsnew" or "eula": the text to accept, its caption and button texts; true when accepted.
    std::function<bool(const QString& kind, const QString& caption, const QString& text, const QStringList& buttons)>
        OnAcceptText;
    std::function<void(const QString& address, bool modalPage)> OnShowUrl;

    TWebUpdate();
    ~TWebUpdate();

    // Processes the control file at Settings.URL. Raises EWebUpdateError for unpacking, copying and write errors.
    void Run();

    // Fetches one file into `targetFolder` (a folder, or a full file path for a folder source). For a file with a
    // `checksum`, the content is verified before it is put in place; false with checksumFailed set when it did not
    // match.
    bool GetFile(const QString& address, bool compressed, const QString& targetFolder, const QString& checksum = {},
                 bool* checksumFailed = nullptr);

    // Whether the file at `localFile` is older than what the control file announces.
    bool IsNewVersion(const QString& newVersion, const QString& localFile, const QString& checksum, qint64 size);

    // The texts of the control file pass through here (the user's prefixes first, then {WIN}, {APP}, {TMP}).
    QString ConvertPrefix(const QString& text);

    // The control file while a run is carrying it out (empty otherwise).
    QString ControlFilePath() const { return fControlPath; }

    // The number of bytes a transfer may have at most (a control file: MaxControlFileSize).
    static constexpr qint64 kNoLimit = -1;

private:
    void Status(const QString& text, int errorCode = 0);
    bool Cancelled();
    bool FetchControlFile();
    // false: refused (reported). fSigned tells whether the control file carried a valid signature.
    bool CheckControlSignature();
    // The fixed rules of a control file; the reason of the first that fails, empty when none does.
    QString ValidateControl(TIniFile& ini);
    void Refuse(const QString& reason);
    std::optional<QDate> ReadDate(const QString& text) const;
    QString OwnDownloadFolder() const;
    // The file the instruction names, when it is a file this control file delivers with its SHA-256.
    QString DeliveredProgram(TIniFile& ini, const QString& commandLine, QString* checksum = nullptr);
    bool CommitStage();
    void RemoveStage();
    // A path of the stage as it will be in the download folder.
    QString FinalName(const QString& path) const;
    bool DecideNewVersion(TIniFile& ini);
    bool RunInstructions(TIniFile& ini);
    bool ProcessFiles(TIniFile& ini);
    bool RunProgram(TIniFile& ini, const QString& commandLine);
    void Closing();
    void RemoveControlFile();
    void RestartCheck();
    bool CopyFromFolder(const QString& source, const QString& target, const QString& checksum, bool* checksumFailed,
                        bool compressed);
    bool Download(const QString& address, const QString& target, bool compressed, const QString& checksum,
                  bool* checksumFailed, qint64 maxBytes);
    bool PlaceFile(const QString& scratch, const QString& target, bool compressed, const QString& checksum,
                   bool* checksumFailed);
    void Unpack(const QString& archive, const QString& destination);
    QString ScratchFolder();
    bool Confined(const QString& path, QString* clean = nullptr);

    std::unique_ptr<TWebTransfer> fTransfer;
    QString fAddress;
    QString fControlPath;
    QString fControlFolder; // scratch folder that holds the fetched control file
    bool fRestartWanted = false;
    bool fComponentRenewed = false;
    bool fSilentRestart = false;
    QString fAppName;
    QString fAppComps;
    QString fDownloadFolder;
    qint64 fCurrentLimit = kNoLimit;
    bool fSigned = false;
    // What a listed file must match (set for the file being fetched).
    struct TExpectation
    {
        QString archiveChecksum;        // SHA-256 of an archive as published
        QMap<QString, QString> entries; // path inside the archive → SHA-256
        bool entriesListed = false;
    };
    TExpectation fExpect;
    // The files of the current run gather here; fStageOk falls when one of them failed.
    QString fStage;
    bool fStageOk = true;
};
