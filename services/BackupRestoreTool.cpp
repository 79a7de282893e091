/*
 * Binds the optional backup library at run time and routes its C callbacks back to the
 * user-interface thread. A single instance holds the resolved entry points, the stored database
 * path and credentials, and the progress pop-up. GetInstance creates that instance and
 * InstanceFree frees it. StartSchema stores its arguments before loading, so LoadForm later uses
 * them. ProgressEntry and PostEntry reach the instance only through gInstance, so a report that
 * arrives after InstanceFree is dropped.
 */
#include "services/BackupRestoreTool.h"

#include "common/AppPath.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QThread>

namespace {

// Owned here and reset by InstanceFree; the next GetInstance then builds a fresh instance.
std::unique_ptr<TBRTool> gInstance;
std::function<std::unique_ptr<IBRNotification>()> gNotificationFactory;

const QString kLibraryFile = QStringLiteral("system/libpArkivo.so");

// The library calls back on the thread that called it; anything from elsewhere is queued onto the UI thread.
void OnUiThread(std::function<void()> work)
{
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no event loop to queue onto, so the work runs at once
    // on the calling thread.
    if (!app || QThread::currentThread() == app->thread())
        work();
    else
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

} // namespace

TBRTool::TBRTool()
{
    // The factory is asked once per instance, so a factory set later only takes effect after
    // InstanceFree.
    if (gNotificationFactory)
        fNotification = gNotificationFactory();
}

TBRTool::~TBRTool()
{
    Unload();
}

TBRTool* TBRTool::GetInstance()
{
    // The constructor is private, hence new instead of std::make_unique.
    if (!gInstance)
        gInstance.reset(new TBRTool());
    return gInstance.get();
}

void TBRTool::InstanceFree()
{
    if (!gInstance)
        return;
    // This runs while gInstance still exists, because StopSchema reads it; the destructor's own
    // Unload then finds nothing left to clear.
    StopSchema();
    gInstance.reset();
}

void TBRTool::SetNotificationFactory(std::function<std::unique_ptr<IBRNotification>()> factory)
{
    gNotificationFactory = std::move(factory);
}

bool TBRTool::DLLExists()
{
    return QFileInfo::exists(AppFile(kLibraryFile));
}

bool TBRTool::EnsureLoaded()
{
    if (fLoadTried)
        return fLibrary != nullptr;
    // fLoadTried is set only past this check, so a file that appears later is still picked up,
    // whereas a failed load is never retried.
    if (!DLLExists())
        return false;
    fLoadTried = true;
    auto library = std::make_unique<QLibrary>(AppFile(kLibraryFile));
    if (!library->load())
        return false;
    // Each entry point is resolved on its own and may stay nullptr; every caller checks the one it
    // needs.
    fGetForm = reinterpret_cast<TGetForm>(library->resolve("GetForm"));
    fStart = reinterpret_cast<TStart>(library->resolve("Start"));
    fStop = reinterpret_cast<TStop>(library->resolve("Stop"));
    fMakeBackup = reinterpret_cast<TMakeBackup>(library->resolve("MakeBackup"));
    fOpenSettings = reinterpret_cast<TOpen>(library->resolve("OpenSettings"));
    fOpenBackupRestoreView = reinterpret_cast<TOpen>(library->resolve("OpenBackupRestoreView"));
    fLibrary = std::move(library);
    return true;
}

void TBRTool::Unload()
{
    fGetForm = nullptr;
    fStart = nullptr;
    fStop = nullptr;
    fMakeBackup = nullptr;
    fOpenSettings = nullptr;
    fOpenBackupRestoreView = nullptr;
    // The library's windows and code stay mapped: a window it made may still live in a settings form, and
    // unmapping its code under it would crash at the window's destruction. Forgetting the handle is enough.
    fLibrary.reset();
    fLoadTried = false;
}

void TBRTool::StartSchema(bool StartBeforeApp, const QString& path, const QString& user, const QString& pass,
                          TUpdateProgress UpdateProgress)
{
    TBRTool* tool = GetInstance();
    tool->fPath = path;
    tool->fUser = user;
    tool->fPassword = pass;
    tool->fStartBeforeApp = StartBeforeApp;
    tool->fUpdateProgress = std::move(UpdateProgress);
    // The fields are stored even when the library is missing, so LoadForm has them once a later
    // call loads it.
    if (!tool->EnsureLoaded() || !tool->fStart)
        return;
    // The pop-up's raw pointer is the handle the library hands back to PostEntry. The UTF-8
    // temporaries live until this call returns.
    tool->fStart(tool->fNotification.get(), StartBeforeApp ? 1 : 0, path.toUtf8().constData(),
                 user.toUtf8().constData(), pass.toUtf8().constData(), &TBRTool::ProgressEntry, &TBRTool::PostEntry);
}

void TBRTool::StopSchema()
{
    if (!gInstance)
        return;
    if (gInstance->fStop)
        gInstance->fStop();
    // Unload comes after fStop because it clears that pointer.
    gInstance->Unload();
}

QObject* TBRTool::LoadForm(QObject* AParent, TFormTypes tp)
{
    TBRTool* tool = GetInstance();
    if (!tool->EnsureLoaded() || !tool->fGetForm)
        return nullptr;
    // Both sides pass a window as its QObject pointer.
    void* form = tool->fGetForm(static_cast<int>(tp), static_cast<void*>(AParent), tool->fPath.toUtf8().constData(),
                                tool->fUser.toUtf8().constData(), tool->fPassword.toUtf8().constData());
    return static_cast<QObject*>(form);
}

bool TBRTool::MakeBackup(const QString& path, const QString& user, const QString& pass)
{
    TBRTool* tool = GetInstance();
    if (!tool->EnsureLoaded() || !tool->fMakeBackup)
        return false;
    return tool->fMakeBackup(path.toUtf8().constData(), user.toUtf8().constData(), pass.toUtf8().constData()) != 0;
}

void TBRTool::ReportProgress(double p, const QString& fn, TBRMode md)
{
    // A callback given to StartSchema takes precedence over the pop-up; with neither, the report
    // is dropped.
    if (fUpdateProgress)
        fUpdateProgress(p, fn, md);
    else if (fNotification)
        fNotification->UpdateProgress(p, fn, md);
}

void TBRTool::ProgressEntry(double p, const char* fn, int md)
{
    // The name is copied now, since the library's buffer need not outlive the call. Any mode other
    // than md_Restore, for example 7, is reported as md_Backup.
    const QString file = fn ? QString::fromUtf8(fn) : QString();
    const TBRMode mode = md == md_Restore ? md_Restore : md_Backup;
    OnUiThread([p, file, mode] {
        if (gInstance)
            gInstance->ReportProgress(p, file, mode);
    });
}

void TBRTool::PostEntry(void* handle, unsigned msg, int param)
{
    // Other messages and a null handle are ignored before anything is queued.
    if (msg != kBRNotifyMessage || !handle)
        return;
    OnUiThread([handle, param] {
        // Only the pop-up this binding handed out is addressed; a stale handle after InstanceFree is dropped.
        if (gInstance && gInstance->fNotification.get() == handle)
            gInstance->fNotification->HandleNotification(param);
    });
}
