#include "common/ToolLocation.h"
#include "companions/filora/FiloraTool.h"

#include <QCoreApplication>
#include <csignal>
#include <unistd.h>

int main(int argc, char* argv[])
{
    // The application that starts us keeps its termination signals blocked, and a detached start passes that on:
    // without this neither we nor the program we restart could be stopped.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    // Nothing the application had open may stay open through us: an inherited descriptor of its database or lock
    // files could keep them held after it has ended, and the restarted application would find them taken.
    close_range(3, ~0U, 0);

    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    TFiloraSystem system;
    system.installation = ToolInstallation(arguments.takeFirst(), QCoreApplication::applicationFilePath());
    return RunFilora(arguments, system);
}
