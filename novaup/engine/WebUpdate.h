#pragma once

#include "common/Errors.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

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
// What a control file names is outside input: a listed file reaches its place in the download folder only after
// its transfer completed and its checksum (MD5 for 32 digits, SHA-256 for 64) matched; no folder or name it gives
// can lead out of the configured root; with a public key configured the control file must carry a valid detached
// signature (the file "<control file>.sig"), otherwise nothing is fetched or started.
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
        // PEM public key of the maker; when set, the control file needs a valid "<control file>.sig".
        QString PublicKeyFile;
        // A private CA for the update host, added to the system's trust anchors.
        QString CaFile;
        int TimeoutSeconds = 30;
        qint64 MaxControlFileSize = 1024 * 1024;
        // Without an answer the engine assumes a connection.
        std::function<bool()> IsConnected;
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
    bool CheckControlSignature();
    bool DecideNewVersion(TIniFile& ini);
    bool RunInstructions(TIniFile& ini);
    bool ProcessFiles(TIniFile& ini);
    void RunProgram(const QString& commandLine);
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
};
