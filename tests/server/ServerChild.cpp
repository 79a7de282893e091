// The integration server alone in a process of its own, on the application folder of ZORVIK_APP_DIR, for tests
// that must see the process from outside (its memory, its descriptors, a file limit of its own). Listens on a free
// loopback port and writes the port as one line to standard output; ends when standard input closes.
//     server_child [--nofile N]   N: the limit of open files (RLIMIT_NOFILE) of this process
#include "db/FBConnection.h"
#include "server/DServer.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    // Before anything opens a file.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--nofile") == 0) {
            const rlim_t limit = std::strtoul(argv[i + 1], nullptr, 10);
            const rlimit files{limit, limit};
            if (setrlimit(RLIMIT_NOFILE, &files) != 0) {
                std::perror("setrlimit");
                return 2;
            }
        }
    QCoreApplication app(argc, argv);
    TServerOptions options;
    options.port = 0;
    TDServer& server = TDServer::GetInstance();
    if (!server.StartListening(options))
        return 3;
    std::printf("%u\n", static_cast<unsigned>(server.ServerPort()));
    std::fflush(stdout);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char byte = 0;
        if (::read(STDIN_FILENO, &byte, 1) <= 0)
            app.quit();
    });
    const int code = app.exec();
    TDServer::DeactivateServerMode();
    TFBConnection::InstanceFree();
    return code;
}
