#pragma once

#include <QString>
#include <functional>
#include <memory>

class QLibrary;
class QObject;

// The window the backup library is asked for.
enum TFormTypes
{
    ft_Setting = 0,
    ft_Backup = 1,
    ft_Restore = 2
};
// The kind of work a progress report belongs to.
enum TBRMode
{
    md_Backup = 0,
    md_Restore = 1
};

// Progress of the library's work: percent, the file being worked on, the kind of work.
using TUpdateProgress = std::function<void(double p, const QString& fn, TBRMode md)>;

// The progress pop-up the library drives. The user interface provides it (this layer has no widgets).
class IBRNotification
{
public:
    virtual ~IBRNotification() = default;
    virtual void UpdateProgress(double p, const QString& fn, TBRMode md) = 0;
    // The library's notification kBRNotifyMessage: 1 when work starts, 0 when it ended.
    virtual void HandleNotification(int param) = 0;
};

// The binding to the optional backup library system/libpArkivo.so. A process-wide singleton, created on first
// use; the library is loaded on the first operation that needs it and only when the file exists. A missing file
// or entry point makes every operation a no-operation (LoadForm gives nullptr, MakeBackup false).
// Used from the user-interface thread only.
class TBRTool
{
public:
    static constexpr unsigned kBRNotifyMessage = 0x0A5D;

    static TBRTool* GetInstance();
    // Stops the scheme, unloads the library and frees the pop-up.
    static void InstanceFree();

    // "system/libpArkivo.so" exists in the application folder.
    static bool DLLExists();

    // Stores path, user, password, the start flag and the callback, then runs the library's scheme. Progress goes
    // to UpdateProgress, or to the pop-up when none is given. Returns when the library's work is done.
    static void StartSchema(bool StartBeforeApp, const QString& path, const QString& user, const QString& pass,
                            TUpdateProgress UpdateProgress = {});
    // Tells the library to stop and unloads it.
    static void StopSchema();
    // A window of the library (a QWidget) for the stored path, user and password; owned by AParent when one is
    // given, otherwise by the caller. nullptr without the library or the entry.
    static QObject* LoadForm(QObject* AParent, TFormTypes tp);
    // A full backup; false without the library or the entry, or when the backup failed.
    static bool MakeBackup(const QString& path, const QString& user, const QString& pass);

    // The pop-up maker, set once by the application before the first use; without one there is no pop-up.
    static void SetNotificationFactory(std::function<std::unique_ptr<IBRNotification>()> factory);

    bool StartBeforeApp() const { return fStartBeforeApp; }

    ~TBRTool();
    TBRTool(const TBRTool&) = delete;
    TBRTool& operator=(const TBRTool&) = delete;

private:
    TBRTool();
    bool EnsureLoaded();
    void Unload();
    void ReportProgress(double p, const QString& fn, TBRMode md);

    static void ProgressEntry(double p, const char* fn, int md);
    static void PostEntry(void* handle, unsigned msg, int param);

    using TGetForm = void* (*)(int, void*, const char*, const char*, const char*);
    using TProgressC = void (*)(double, const char*, int);
    using TPostC = void (*)(void*, unsigned, int);
    using TStart = void (*)(void*, unsigned char, const char*, const char*, const char*, TProgressC, TPostC);
    using TStop = void (*)();
    using TMakeBackup = unsigned char (*)(const char*, const char*, const char*);
    using TOpen = void (*)(const char*, const char*, const char*);

    std::unique_ptr<QLibrary> fLibrary;
    bool fLoadTried = false;
    TGetForm fGetForm = nullptr;
    TStart fStart = nullptr;
    TStop fStop = nullptr;
    TMakeBackup fMakeBackup = nullptr;
    TOpen fOpenSettings = nullptr;
    TOpen fOpenBackupRestoreView = nullptr;

    QString fPath;
    QString fUser;
    QString fPassword;
    bool fStartBeforeApp = true;
    TUpdateProgress fUpdateProgress;
    std::unique_ptr<IBRNotification> fNotification;
};
