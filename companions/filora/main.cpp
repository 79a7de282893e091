#include "companions/filora/FiloraTool.h"

#include <QCoreApplication>
#include <csignal>

int main(int argc, char* argv[])
{
    // The application that starts us keeps its termination signals blocked, and a detached start passes that on:
    // without this neither we nor the program we restart could be stopped.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    return RunFilora(arguments);
}
