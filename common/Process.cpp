#include "Process.h"

#include "Errors.h"

#include <QProcess>
#include <QStringList>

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

} // namespace

int ExecuteAndWait(const QString& commandLine, TShowMode /*showMode*/)
{
    QStringList args = SplitCommandLine(commandLine);
    if (args.isEmpty())
        return -1;
    const QString program = args.takeFirst();
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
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
    if (!QProcess::startDetached(program, SplitCommandLine(parameters)))
        throw EOSError(QStringLiteral("Програмата %1 не може да бъде стартирана.").arg(program));
}

QString QuoteIfNeeded(const QString& path)
{
    return path.contains(u' ') ? u'"' + path + u'"' : path;
}
