#include "StartUp.h"

#include "app/AppHooks.h"
#include "app/Application.h"
#include "app/Login.h"
#include "app/MainWindow.h"
#include "app/SingleInstance.h"
#include "common/AppPath.h"
#include "common/Errors.h"
#include "common/FormatSettings.h"
#include "common/Settings.h"
#include "db/FBConnection.h"
#include "db/InstallationCheck.h"
#include "messages/MavuCommunicator.h"
#include "nomenclatures/Nomenclatures.h"
#include "services/Connectivity.h"
#include "ui/Interaction.h"

#include <QFileInfo>
#include <QTimer>

namespace {

bool gServerMode = false;
TStartOptions gStartOptions;

// The code lists fetched at every start when the workstation is on-line.
const QString kStartupNomenclatures =
    QStringLiteral("CL001,CL002,CL004,CL005,CL006,CL013,CL020,CL023,CL029,CL034,CL035,CL041,CL069,CL999");

bool BackupLibraryPresent()
{
    return QFileInfo::exists(AppFile(QStringLiteral("system/libpArkivo.so")));
}

// The backup library's schedule around the program's run (before = true at start). The database must be
// released first: the library works on the file itself.
void RunBackupSchedule(bool /*beforeRun*/)
{
    TFBConnection::InstanceFree();
}

// The code-list registry answers the error and warning texts of every exchange; the start-up set is fetched
// when on-line. A failure does not stop the start: a list that did not come is asked for on its first use.
void DownloadStartupNomenclatures(const QString& names)
{
    DownloadNomenclatures(names);
}

void CreateSharedResources()
{
}

void ShowServerModeNotification(const QString& /*text*/)
{
}

// The login; false when the user gives up (the program then ends).
bool Login()
{
    return TLogin::Login().has_value();
}

void StartExceptionTracing()
{
}

void StopExceptionTracing()
{
}

int RunMainLoop(TZorvikApplication& app)
{
    TMainWindow mainWindow;
    mainWindow.show();
    if (gStartOptions.QuitAfterStart)
        QTimer::singleShot(0, &mainWindow, &QWidget::close);
    return app.exec();
}

} // namespace

bool IsServerModeArgument(const QStringList& arguments)
{
    return arguments.size() > 1 && arguments.at(1) == QStringLiteral("D");
}

bool IsServerMode()
{
    return gServerMode;
}

int RunApplication(int argc, char** argv)
{
    CheckTracking();
    InstallNomenclatures();

    TZorvikApplication app(argc, argv);
    gStartOptions = ParseStartOptions(TZorvikApplication::arguments());
    if (gStartOptions.Unattended)
        SetInteraction(TInteraction::ti_Unattended);
    InitializeRegionalSettings();
    TZorvikApplication::setApplicationName(QStringLiteral("Zorvik-P"));
    TZorvikApplication::setApplicationDisplayName(QStringLiteral("Zorvik-P"));
    InstallExchangeHooks();

    if (DenyMultipleInstances())
        return 0;
    StartExceptionTracing();

    int exitCode = 0;
    try {
        CheckForSetupInstallation();
        if (BackupLibraryPresent())
            RunBackupSchedule(true);
        if (IsConnectedToInternet()) {
            try {
                DownloadStartupNomenclatures(kStartupNomenclatures);
            } catch (const std::exception&) {
                // The start goes on without fresh code lists; the cached ones serve.
            }
        }
        CreateSharedResources();

        gServerMode = IsServerModeArgument(gStartOptions.Arguments);
        if (gServerMode)
            ShowServerModeNotification(QStringLiteral("Zorvik P ( Server mode )"));
        else if (!Login())
            return 0;

        exitCode = RunMainLoop(app);

        if (BackupLibraryPresent())
            RunBackupSchedule(false);
    } catch (const EError& e) {
        ShowUnhandledError(e.Message());
        exitCode = 1;
    } catch (const std::exception& e) {
        ShowUnhandledError(QString::fromUtf8(e.what()));
        exitCode = 1;
    }
    StopExceptionTracing();
    TFBConnection::InstanceFree();
    TMavuCommunicator::FreeInstance();
    RemoveExchangeHooks();
    return exitCode;
}
