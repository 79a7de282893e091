/*
 * Ties the run's services to one object: the constructor starts the report client and the crash
 * handler (crash-report folder, program version), and serves the runtime's own session to the
 * application services. The destructor withdraws the session first; the members then end in
 * reverse order of declaration.
 */
#include "app/AppRuntime.h"

#include "app/AppHooks.h"
#include "common/AppVersion.h"
#include "server/DServer.h"
#include "services/BackupRestoreTool.h"
#include "services/CrashReport.h"
#include "services/ErrorReport.h"
#include "services/Noticor.h"
#include "services/SwitchLang.h"
#include "ui/ExceptionForm.h"
#include "ui/NoticorNotification.h"

namespace {

void StopErrorReports()
{
    UninstallCrashHandler();
    TExceptionForm::FreeInstance();
    TErravoServiceZorvik::FreeInstance();
}

} // namespace

TAppRuntime::TAppRuntime(bool serverMode)
    : fErrorReports(&StopErrorReports), fBackupTool(&TBRTool::InstanceFree),
      fNotification(&TNoticorNotification::FreeInstance), fMessages(&TNoticor::FreeInstance),
      fKeyboard(&TSwitchLang::InstanceFree), fServer(&TDServer::DeactivateServerMode)
{
    TErravoServiceZorvik::Instance();
    InstallCrashHandler(CrashReportFolder(), ReadAppVersion().ToString());
    if (!serverMode)
        OfferCrashReportsWhenShown(QStringLiteral("MainWindow"));
    // The pointer stays valid until the destructor withdraws it.
    ServeApplicationSession(&fSession);
}

TAppRuntime::~TAppRuntime()
{
    ServeApplicationSession(nullptr);
}
