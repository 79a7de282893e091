#include "Process.h"

#include "Errors.h"

#include <QProcess>
#include <QStringList>
#include <csignal>

namespace {

// Windows-style splitting as our callers write their command lines: blanks separate, double quotes
// group and may enclose nothing ("" is an empty argument), a quote inside quotes is written "".
QStringList SplitCommandLine(const QString& line)
{
    QStringList args;
    QString current;
    bool inQuotes = false;
    bool haveArg = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == u'"') {
            if (inQuotes && i + 1 < line.size() && line[i + 1] == u'"') {
                current += u'"';
                ++i;
            } else {
                inQuotes = !inQuotes;
            }
            haveArg = true;
        } else if (c.isSpace() && !inQuotes) {
            if (haveArg)
                args << current;
            current.clear();
            haveArg = false;
        } else {
            current += c;
            haveArg = true;
        }
    }
    if (haveArg)
        args << current;
    return args;
}

// The program keeps its termination signals blocked in every thread (they are read by one thread of its own); a
// started program must not inherit that, or it could not be stopped with kill or Ctrl+C.
void UnblockSignalsInChild(QProcess& process)
{
    process.setChildProcessModifier([] {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
    });
}

} // namespace

int ExecuteAndWait(const QString& commandLine, TShowMode /*showMode*/)
{
    QStringList args = SplitCommandLine(commandLine);
    if (args.isEmpty())
        return -1;
    const QString program = args.takeFirst();
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    UnblockSignalsInChild(process);
    process.start(program, args);
    if (!process.waitForStarted(-1))
        return -1;
    process.waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

void ExecuteNoWait(const QString& program, const QString& parameters, TShowMode /*showMode*/)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(SplitCommandLine(parameters));
    UnblockSignalsInChild(process);
    if (!process.startDetached())
        throw EOSError(QStringLiteral("Програмата %1 не може да бъде стартирана.").arg(program));
}

QString QuoteIfNeeded(const QString& path)
{
    return path.contains(u' ') ? u'"' + path + u'"' : path;
}
