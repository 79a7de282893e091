// Novaup: the updater. "SkipNovaupQuery" marks a freshly replaced updater. The hidden option "--unattended" answers
// every box with its first button and walks the wizard through with the remembered source (scripted installations,
// tests, and the application when it runs unattended itself); "--assume-online" / "--assume-offline" force the
// connection state (the application passes on a state forced on its own command line). The updater's folder is
// tools/Novaup of ZORVIK_APP_DIR when that is set, else the executable's folder.
// Exit codes: 1 when Novaup.ini is missing, 2 when another Novaup is running in the same folder, 0 otherwise.
#include "NovaupDialogs.h"
#include "NovaupWizard.h"

#include <QApplication>
#include <QDir>
#include <QLockFile>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    TNovaupDialogs::SetUnattended(args.contains(QStringLiteral("--unattended")));
    if (args.contains(QStringLiteral("--assume-online")))
        NovaupForceConnection(true);
    else if (args.contains(QStringLiteral("--assume-offline")))
        NovaupForceConnection(false);
    // The application folder may be given (ZORVIK_APP_DIR, as for the application that starts us); the folder of the
    // executable would be wrong when the program is a link into an assembled folder.
    const QString appDir = qEnvironmentVariable("ZORVIK_APP_DIR");
    const QString folder = appDir.isEmpty() ? QCoreApplication::applicationDirPath()
                                            : QDir(appDir).absoluteFilePath(QStringLiteral("tools/Novaup"));

    // Two updaters writing the same download folder would leave a mixture of both runs.
    QLockFile lock(folder + QStringLiteral("/Novaup.lock"));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0)) {
        TNovaupDialogs::Show(nullptr, TNovaupDialogs::dkWarning,
                             QStringLiteral("Novaup вече работи.\r\nИзчакайте да приключи текущото обновяване."));
        return 2;
    }
    TNovaupWizard wizard(folder, args.contains(QStringLiteral("SkipNovaupQuery")));
    if (!wizard.Prepare())
        return wizard.ExitCode();
    wizard.show();
    const int code = app.exec();
    return code == 0 ? wizard.ExitCode() : 0;
}
