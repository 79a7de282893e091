#include "app/Application.h"
#include "app/StartUp.h"
#include "messages/MavuThread.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    // Before any thread exists, so that every thread inherits the blocked termination signals.
    PrepareTerminationSignals();
    const int exitCode = RunApplication(argc, argv);
    // An exchange abandoned at the end still runs inside the library: the static destructors and exit handlers
    // (the TLS library's among them) must not pull the ground from under it.
    if (ExchangeWorkerLeftRunning()) {
        std::fflush(nullptr);
        _exit(exitCode);
    }
    return exitCode;
}
