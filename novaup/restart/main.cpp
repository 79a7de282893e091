// upd: finishes the updater's own update. Started by the updater with
//     upd PID PROGRAM COMPONENTS [FOLDER]
// it waits (at most two minutes) for the process PID to end, moves each component named in COMPONENTS (file names
// separated by blanks, commas, semicolons or "|") from FOLDER into the folder of PROGRAM when FOLDER holds it, and
// starts PROGRAM with the argument "SkipNovaupQuery". Exit codes: 0 done, 1 usage, 2 the process did not end,
// 3 a component could not be put in place (nothing is started then), 4 PROGRAM could not be started.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <cstdio>

namespace {

bool ProcessAlive(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

// A component is a plain file name: never a path that could reach outside the program's folder.
bool PlainName(const QString& name)
{
    return !name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..") && !name.contains(u'/') &&
           !name.contains(u'\\');
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: upd PID PROGRAM COMPONENTS [FOLDER]\n");
        return 1;
    }
    bool ok = false;
    const qint64 pid = args[0].toLongLong(&ok);
    QString program = args[1].trimmed();
    if (program.size() > 1 && program.startsWith(u'"') && program.endsWith(u'"'))
        program = program.mid(1, program.size() - 2);
    if (!ok || program.isEmpty()) {
        std::fprintf(stderr, "upd: bad process identifier or program\n");
        return 1;
    }
    for (int waited = 0; ProcessAlive(pid); waited += 100) {
        if (waited >= 120000) {
            std::fprintf(stderr, "upd: process %lld did not end\n", static_cast<long long>(pid));
            return 2;
        }
        QThread::msleep(100);
    }

    const QString targetFolder = QFileInfo(program).absolutePath();
    const QString folder = args.size() > 3 ? QDir::cleanPath(args[3]) : QString();
    if (!folder.isEmpty() && QDir(folder) != QDir(targetFolder)) {
        static const QRegularExpression separators(QStringLiteral("[\\s,;|]+"));
        for (const QString& component : args[2].split(separators, Qt::SkipEmptyParts)) {
            QString name = component;
            name.remove(u'"');
            const QString from = folder + u'/' + name;
            if (!PlainName(name) || !QFileInfo(from).isFile())
                continue;
            const QString to = targetFolder + u'/' + name;
            const QString partial = to + QStringLiteral(".upd-new");
            QFile::remove(partial);
            // Copied beside the target and renamed over it: the old file stays whole until the new one is.
            if (!QFile::copy(from, partial) ||
                !QFile(partial).setPermissions(QFileInfo(from).permissions() | QFileDevice::WriteOwner) ||
                (QFile::exists(to) && !QFile::remove(to)) || !QFile::rename(partial, to)) {
                QFile::remove(partial);
                std::fprintf(stderr, "upd: %s cannot be put in place\n", qUtf8Printable(to));
                return 3;
            }
            QFile::remove(from);
        }
    }
    if (!QProcess::startDetached(program, {QStringLiteral("SkipNovaupQuery")}, targetFolder)) {
        std::fprintf(stderr, "upd: %s cannot be started\n", qUtf8Printable(program));
        return 4;
    }
    return 0;
}
