// upd: finishes the updater's own update. Started by the updater with
//     upd PID PROGRAM COMPONENTS [FOLDER [OPTION...]]
// it waits (at most two minutes) for the process PID to end, moves each component named in COMPONENTS (file names
// separated by blanks, commas, semicolons or "|") from FOLDER into the folder of PROGRAM when FOLDER holds it, and
// starts PROGRAM with the argument "SkipNovaupQuery" followed by the OPTIONs the updater passes on to its new
// version ("--unattended", "--assume-online", "--assume-offline"; any other is dropped).
//
// upd acts only on the installation whose tools/Novaup folder it was started from: PROGRAM must be one of its
// programs (pZorvik or tools/Novaup/Novaup) and FOLDER its download folder tools/Novaup/download; anything else is
// refused before a file is touched. A renewed component keeps the executable bits of the file it replaces; one
// that replaces nothing and is PROGRAM itself gets those of upd. Each step and refusal goes to logs/upd.log of the
// installation.
//
// Exit codes: 0 done, 1 usage, 2 the process did not end, 3 a component could not be put in place (nothing is
// started then), 4 PROGRAM could not be started, 5 refused (another installation, program or folder).
#include "common/InstallPaths.h"
#include "common/ToolLocation.h"

#include <QCoreApplication>
#include <QDateTime>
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

constexpr QFileDevice::Permissions kExecutable =
    QFileDevice::ExeOwner | QFileDevice::ExeUser | QFileDevice::ExeGroup | QFileDevice::ExeOther;

QString gInstallation;

void Log(const QString& text)
{
    if (!gInstallation.isEmpty()) {
        const QString folder = LogFolderOf(gInstallation);
        QDir().mkpath(folder);
        QFile log(folder + QStringLiteral("upd.log"));
        if (log.open(QIODevice::Append | QIODevice::WriteOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            log.write((QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) +
                       QStringLiteral(" : ") + text + QStringLiteral("\r\n"))
                          .toUtf8());
    }
    std::fprintf(stderr, "upd: %s\n", qUtf8Printable(text));
}

int Fail(int code, const QString& text)
{
    Log(text);
    Log(QStringLiteral("upd завърши с код %1").arg(code));
    return code;
}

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

// A file's path with its folder resolved; the file itself may be a link (as in a test installation).
QString ResolvedFile(const QString& path)
{
    const QFileInfo file(path);
    return ResolvedToolPath(file.absolutePath()) + u'/' + file.fileName();
}

} // namespace

int main(int argc, char* argv[])
{
    // The updater that started us has ended, and whoever read its output may have closed it: a write to our
    // inherited standard error must not end us.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    gInstallation = ToolInstallation(args.takeFirst(), QCoreApplication::applicationFilePath());
    if (gInstallation.isEmpty())
        return Fail(5, QStringLiteral("upd не е стартирана от папка tools/Novaup на инсталация на програмата; нищо "
                                      "не е подменено."));
    if (args.size() < 3)
        return Fail(1, QStringLiteral("Употреба: upd PID ПРОГРАМА КОМПОНЕНТИ [ПАПКА [ОПЦИЯ...]]"));
    bool ok = false;
    const qint64 pid = args[0].toLongLong(&ok);
    QString program = args[1].trimmed();
    if (program.size() > 1 && program.startsWith(u'"') && program.endsWith(u'"'))
        program = program.mid(1, program.size() - 2);
    if (!ok || program.isEmpty())
        return Fail(1, QStringLiteral("Неправилен идентификатор на процес или програма."));

    // Only the installation's own programs, renewed from its own download folder.
    const QStringList own{gInstallation + QStringLiteral("/pZorvik"),
                          gInstallation + QStringLiteral("/tools/Novaup/Novaup")};
    if (!own.contains(ResolvedFile(program)))
        return Fail(5, QStringLiteral("Отказано: %1 не е програма на инсталацията %2 (само pZorvik и "
                                      "tools/Novaup/Novaup). Нищо не е подменено и стартирано.")
                           .arg(program, gInstallation));
    program = ResolvedFile(program);
    const QString download = gInstallation + QStringLiteral("/tools/Novaup/download");
    const QString folder = args.size() > 3 ? ResolvedToolPath(args[3]) : QString();
    if (!folder.isEmpty() && folder != download && !folder.startsWith(download + u'/'))
        return Fail(5, QStringLiteral("Отказано: %1 не е папката за обновяване %2. Нищо не е подменено и "
                                      "стартирано.")
                           .arg(args[3], download));
    QStringList options{QStringLiteral("SkipNovaupQuery")};
    for (const QString& option : args.mid(4))
        if (option == QStringLiteral("--unattended") || option == QStringLiteral("--assume-online") ||
            option == QStringLiteral("--assume-offline"))
            options << option;

    for (int waited = 0; ProcessAlive(pid); waited += 100) {
        if (waited >= 120000)
            return Fail(2, QStringLiteral("Процесът %1 не завърши до 120 секунди; нищо не е подменено.").arg(pid));
        QThread::msleep(100);
    }

    const QString targetFolder = QFileInfo(program).absolutePath();
    if (!folder.isEmpty() && folder != targetFolder) {
        static const QRegularExpression separators(QStringLiteral("[\\s,;|]+"));
        for (const QString& component : args[2].split(separators, Qt::SkipEmptyParts)) {
            QString name = component;
            name.remove(u'"');
            const QString from = folder + u'/' + name;
            if (!PlainName(name) || !QFileInfo(from).isFile() || QFileInfo(from).isSymLink()) {
                Log(QStringLiteral("Компонентът %1 не е в %2 и не се подменя.").arg(name, folder));
                continue;
            }
            const QString to = targetFolder + u'/' + name;
            // A download arrives without the executable bits; a renewed program must stay runnable.
            const QFileInfo older(to);
            QFileDevice::Permissions executable =
                older.exists()  ? older.permissions() & kExecutable
                : to == program ? QFile::permissions(QCoreApplication::applicationFilePath()) & kExecutable
                                : QFileDevice::Permissions();
            const QString partial = to + QStringLiteral(".upd-new");
            QFile::remove(partial);
            // Copied beside the target and renamed over it: the old file stays whole until the new one is.
            if (!QFile::copy(from, partial) ||
                !QFile(partial).setPermissions(QFileInfo(from).permissions() | QFileDevice::WriteOwner | executable) ||
                (QFile::exists(to) && !QFile::remove(to)) || !QFile::rename(partial, to)) {
                QFile::remove(partial);
                return Fail(3,
                            QStringLiteral("Файлът %1 не може да бъде поставен; програмата не се стартира.").arg(to));
            }
            QFile::remove(from);
            Log(QStringLiteral("Подменен: %1").arg(to));
        }
    }
    if (!QProcess::startDetached(program, options, targetFolder))
        return Fail(4, QStringLiteral("Програмата %1 не може да бъде стартирана.").arg(program));
    Log(QStringLiteral("Стартирана е %1.").arg(program));
    Log(QStringLiteral("upd завърши с код 0"));
    return 0;
}
