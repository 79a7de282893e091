#pragma once

#include <QString>
#include <QStringList>

// Crash reports: what the program leaves behind when it dies of a fatal signal (SIGSEGV, SIGABRT, SIGBUS, SIGFPE,
// SIGILL) or of an exception nobody caught, so that the next start can offer to send it.
//
// The signal handler runs on an alternate stack and uses only async-signal-safe calls: it writes the signal's
// name, the time, the program version and the raw return addresses (with their modules) into a file prepared at
// installation, then lets the signal take its default action. Names and lines are looked up only when the report
// is read at the next start.

// The folder of the waiting reports: logs/crash/ below the application folder.
QString CrashReportFolder();

// Installs the handlers; reports are written into `folder` (created when missing). Calling it again replaces the
// folder and version. False when the folder cannot be made (no report is then written).
bool InstallCrashHandler(const QString& folder, const QString& versionText);
// Restores the default actions of the signals and the previous terminate handler.
void UninstallCrashHandler();

// The reports waiting in `folder`, oldest first (full paths).
QStringList PendingCrashReports(const QString& folder);

struct TCrashReport
{
    QString What;  // the signal or the uncaught exception, as one line
    QString Trace; // the header lines and the stack, resolved to procedures and lines where possible
};

// Reads a report file, resolving the saved addresses against the modules named in it. The texts are scrubbed of
// secrets. False when the file cannot be read or is not a crash report.
bool ReadCrashReport(const QString& file, TCrashReport& report);

// Moves a report into the subfolder `aside` of its folder ("sent", "declined"), so it is not offered again; removes
// it when it cannot be moved. False when it is still there.
bool SetCrashReportAside(const QString& file, const QString& aside);
