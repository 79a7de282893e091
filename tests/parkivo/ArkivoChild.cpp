// The backup library's engine and scheme in a process of their own, for tests that kill it at a chosen system call
// or give it a full disk:
//   parkivo_child backup DATABASE ARCHIVE
//   parkivo_child restore DATABASE ARCHIVE
//   parkivo_child scheme-end DATABASE yyyy-MM-ddTHH:mm:ss     (the end-of-run scheme at that moment)
// With --file-limit BYTES first, no file may grow beyond BYTES (a disk that fills up). Prints the library's message
// on failure; exit code 0 done, 1 refused or failed, 2 wrong arguments.
#include "ArkivoEngine.h"
#include "ArkivoScheme.h"
#include "db/FBDatabase.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() >= 2 && args.first() == QStringLiteral("--file-limit")) {
        const rlim_t limit = args.at(1).toULongLong();
        const rlimit r{limit, limit};
        setrlimit(RLIMIT_FSIZE, &r);
        // A write beyond the limit fails with EFBIG, as on a full disk, instead of ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
        args = args.mid(2);
    }
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: parkivo_child [--file-limit BYTES] backup|restore|scheme-end DATABASE ARG\n");
        return 2;
    }
    const TFBConnectParams params = DefaultConnectParams();
    const parkivo::TDatabaseTarget db{args.at(1), params.UserName, params.Password};
    try {
        if (args.first() == QStringLiteral("backup"))
            parkivo::CreateBackup(db, args.at(2));
        else if (args.first() == QStringLiteral("restore"))
            parkivo::RestoreBackup(db, args.at(2));
        else if (args.first() == QStringLiteral("scheme-end"))
            parkivo::RunScheme(parkivo::ReadArkivoSettings(), db, false,
                               QDateTime::fromString(args.at(2), Qt::ISODate));
        else
            return 2;
    } catch (const EError& e) {
        std::fprintf(stderr, "%s\n", e.Message().toUtf8().constData());
        return 1;
    }
    return 0;
}
