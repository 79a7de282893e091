#include "StartUp.h"

#include "app/AppHooks.h"
#include "app/AppRuntime.h"
#include "app/Application.h"
#include "app/DatabaseStart.h"
#include "app/Login.h"
#include "app/MainWindow.h"
#include "app/SingleInstance.h"
#include "common/AppPath.h"
#include "common/Connectivity.h"
#include "common/Errors.h"
#include "common/FormatSettings.h"
#include "common/InstallPaths.h"
#include "common/Settings.h"
#include "db/FBConnection.h"
#include "messages/MavuCommunicator.h"
#include "nomenclatures/Nomenclatures.h"
#include "server/DServer.h"
#include "services/AppUpdate.h"
#include "services/BackupRestoreTool.h"
#include "ui/ExceptionForm.h"
#include "ui/Interaction.h"
#include "ui/NoticorNotification.h"
#include "ui/QtTranslations.h"
#include "ui/ToolNotification.h"

#include <QFileInfo>
#include <QTimer>
#include <cstdio>

namespace {

bool gServerMode = false;
TStartOptions gStartOptions;

// The code lists fetched at every start when the workstation is on-line.
const QString kStartupNomenclatures =
    QStringLiteral("CL001,CL002,CL004,CL005,CL006,CL013,CL020,CL023,CL029,CL034,CL035,CL041,CL069,CL999");

bool BackupLibraryPresent()
{
    return TBRTool::DLLExists();
}

// The backup library's schedule around the program's run (before = true at start). The database must be
// released first: the library works on the file itself. Its progress shows in the binding's pop-up.
void RunBackupSchedule(bool beforeRun)
{
    TFBConnection::InstanceFree();
    TBRTool::SetNotificationFactory([] { return std::make_unique<TToolNotification>(); });
    const TFBConnectParams params = DefaultConnectParams();
    TBRTool::StartSchema(beforeRun, LocalDatabaseFile(), params.UserName, params.Password);
}

// The update run backs the database up through the backup library before a full upgrade (the installation
// check may start it, so this is in place before that check).
void JoinUpdateToBackup()
{
    SetUpdateBackupHook([](const QString& database) {
        const TFBConnectParams params = DefaultConnectParams();
        return TBRTool::MakeBackup(database, params.UserName, params.Password);
    });
}

// The code-list registry answers the error and warning texts of every exchange; the start-up set is fetched
// when on-line, in one bounded attempt behind the waiting window. A failure does not stop the start: a list that
// did not come is fetched where it is needed (the settings form, an issue). Failed exchanges are in the exchange
// log already; what failed around them, and a download that was not even tried, gets its one entry here. Nobody
// is logged in yet: the requests carry no doctor.
void DownloadStartupNomenclatures(const QString& names)
{
    TExchangeContext context;
    context.TestEnvironment = GetTestEnvironment();
    const QString what = QStringLiteral("Сваляне на номенклатурите при стартиране: ") + names;
    if (const QString problem = NomenclatureEndpointProblem(names, context.TestEnvironment); !problem.isEmpty()) {
        LoadFreshNomenclatureFiles(names);
        TMavuCommunicator::LogToFile(QString(), QString(), what, problem);
        return;
    }
    try {
        TWaitingScope waiting(QStringLiteral("Очаква се отговор от Mavu."));
        waiting.SetCaption(QStringLiteral("Зареждане на номенклатурите"));
        QString error;
        EnsureCodeLists(names, context, error);
    } catch (const EError& e) {
        TMavuCommunicator::LogToFile(QString(), QString(), what, e.Message());
    } catch (const std::exception& e) {
        TMavuCommunicator::LogToFile(QString(), QString(), what, QString::fromUtf8(e.what()));
    }
}

void ShowServerModeNotification(const QString& text)
{
    TNoticorNotification::ShowSimpleNotification(nullptr, text);
}

// The login; false when the user gives up (the program then ends).
bool Login(TUserSession& session)
{
    return TLogin::Login(session).has_value();
}

// Server mode while the integration server serves: the windows the other program asks for (the prescription editor,
// and from there the certificate for signing) meet the doctor at the screen; the start before and the closing steps
// after stay unattended.
class TServedPhase
{
public:
    explicit TServedPhase(bool served) : fServed(served)
    {
        if (fServed)
            SetInteraction(TInteraction::ti_Interactive);
    }
    ~TServedPhase()
    {
        if (fServed)
            SetInteraction(TInteraction::ti_Unattended);
    }
    TServedPhase(const TServedPhase&) = delete;
    TServedPhase& operator=(const TServedPhase&) = delete;

private:
    bool fServed;
};

int RunMainLoop(TZorvikApplication& app, TUserSession& session)
{
    TMainWindow mainWindow(session, nullptr, gServerMode);
    mainWindow.show();
    AnnounceWindow(mainWindow.objectName());
    // The waiting lines stay on screen whether or not the server could listen; a failure is in its log.
    if (gServerMode)
        TDServer::ActivateServerMode(&mainWindow);
    const TServedPhase served(gServerMode && !gStartOptions.Unattended);
    if (gStartOptions.QuitAfterStart)
        QTimer::singleShot(0, &mainWindow, &QWidget::close);
    if (TerminationRequested())
        return 0;
    return app.exec();
}

// The run from the installation check to the closing backup; answers the exit code. An error that escapes ends in
// the error handling, which the runtime keeps up until after this returns.
int RunStarted(TZorvikApplication& app, TUserSession& session)
{
    int exitCode = 0;
    try {
        // A termination signal skips the steps still ahead and goes straight to the closing steps.
        if (!TerminationRequested()) {
            SettleInterruptedRestore();
            if (!CheckInstallationKeepingData())
                return kExitDatabaseMissing;
            TidyDatabaseFiles();
        }
        if (BackupLibraryPresent())
            RunBackupSchedule(true);
        if (!TerminationRequested() && IsConnectedToInternet())
            DownloadStartupNomenclatures(kStartupNomenclatures);

        gServerMode = IsServerModeArgument(gStartOptions.Arguments);
        bool loggedIn = gServerMode;
        if (TerminationRequested())
            loggedIn = false;
        else if (gServerMode)
            ShowServerModeNotification(QStringLiteral("Zorvik P ( Server mode )"));
        else
            loggedIn = Login(session);

        if (loggedIn && !TerminationRequested())
            exitCode = RunMainLoop(app, session);

        if (BackupLibraryPresent())
            RunBackupSchedule(false);
    } catch (const std::exception& e) {
        TExceptionForm::OnException(nullptr, e);
        exitCode = 1;
    } catch (...) {
        ShowUnhandledError(QStringLiteral("Неизвестна грешка"));
        exitCode = 1;
    }
    return exitCode;
}

} // namespace

bool IsServerModeArgument(const QStringList& arguments)
{
    return arguments.size() > 1 && arguments.at(1) == QStringLiteral("D");
}

int RunApplication(int argc, char** argv)
{
    if (!PrepareUserFolders())
        std::fprintf(
            stderr, "%s\n",
            qUtf8Printable(QStringLiteral("Папките на Zorvik-P в домашната папка не могат да бъдат създадени")));
    CheckTracking();
    InstallNomenclatures();

    TZorvikApplication app(argc, argv);
    gStartOptions = ParseStartOptions(TZorvikApplication::arguments());
    // Nobody watches a start in server mode either: the program is started to serve another program.
    if (gStartOptions.Unattended || IsServerModeArgument(gStartOptions.Arguments))
        SetInteraction(TInteraction::ti_Unattended);
    if (gStartOptions.AssumeOnline)
        SetAssumedOnline(gStartOptions.AssumeOnline);
    SetUpdaterOptions(gStartOptions.Unattended ? QStringList{QStringLiteral("--unattended")} : QStringList{});
    InitializeRegionalSettings();
    TZorvikApplication::setApplicationName(QStringLiteral("Zorvik-P"));
    TZorvikApplication::setApplicationDisplayName(QStringLiteral("Zorvik-P"));
    InstallQtTranslations();
    InstallApplicationServices();
    JoinUpdateToBackup();
    WatchTerminationSignals();

    if (DenyMultipleInstances())
        return 0;

    int exitCode = 0;
    {
        TAppRuntime runtime(IsServerModeArgument(gStartOptions.Arguments));
        exitCode = RunStarted(app, runtime.Session());
    }
    // After every service of the run: each of them may use the database or an exchange while it ends.
    TFBConnection::InstanceFree();
    TMavuCommunicator::ClearTokenCache();
    RemoveApplicationServices();
    ReleaseInstanceLock();
    return exitCode;
}
