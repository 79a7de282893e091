// Crash reports written by a real crashing child process, read back and resolved, and set aside.
#include "services/CrashReport.h"

#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>

namespace {

// One way the child program is made to crash, and what its single report must show once it is read
// back.
struct TCrashCase
{
    const char* mode;
    // The signal the child should die by. The test compares it with the child's exit code, which
    // is only meaningful because the exit status must be CrashExit.
    int signal;
    const char* what;  // the start of the report's first line
    const char* where; // a procedure the resolved stack names
};

TEST(CrashReport, ACrashLeavesAReportThatReadsBackResolved)
{
    // An uncaught exception is also expected to end in SIGABRT. The report's first line still
    // names the exception class and its text, with the password value masked to ***.
    const TCrashCase cases[] = {
        {"segv", SIGSEGV, "Signal: SIGSEGV (11)", "WriteThroughNullPointer"},
        {"abort", SIGABRT, "Signal: SIGABRT (6)", "main"},
        {"throw", SIGABRT, "Exception: EError: Връзката падна; password=***", "RaiseUncaught"},
    };
    for (const TCrashCase& c : cases) {
        SCOPED_TRACE(c.mode);
        // Each case gets a fresh temporary directory, so the pending list can only hold the report
        // of the child that just crashed.
        QTemporaryDir dir(testsupport::TestTempRoot() + QStringLiteral("/crash-XXXXXX"));
        const QString folder = dir.filePath(QStringLiteral("logs/crash"));
        QProcess child;
        // The child receives the report folder as argv[1] and the crash mode as argv[2]. It dies
        // before returning, or the status checks below fail.
        child.start(QStringLiteral(CRASH_CHILD), {folder, QString::fromLatin1(c.mode)});
        ASSERT_TRUE(child.waitForFinished(30000));
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
        EXPECT_EQ(child.exitCode(), c.signal);

        const QStringList pending = PendingCrashReports(folder);
        ASSERT_EQ(pending.size(), 1);
        TCrashReport report;
        ASSERT_TRUE(ReadCrashReport(pending.first(), report));
        EXPECT_TRUE(report.What.startsWith(QString::fromUtf8(c.what))) << report.What.toStdString();
        // The version string the child passes to InstallCrashHandler must reach the report's
        // trace.
        EXPECT_TRUE(report.Trace.contains(QStringLiteral("Version: 2.03"))) << report.Trace.toStdString();
        EXPECT_TRUE(report.Trace.contains(QString::fromLatin1(c.where))) << report.Trace.toStdString();
        EXPECT_FALSE(report.Trace.contains(QStringLiteral("hunter2")));

        // Setting a report aside under "sent" takes it off the pending list and leaves exactly one
        // file in a subfolder of that name.
        ASSERT_TRUE(SetCrashReportAside(pending.first(), QStringLiteral("sent")));
        EXPECT_TRUE(PendingCrashReports(folder).isEmpty());
        EXPECT_EQ(QDir(folder + QStringLiteral("/sent")).entryList(QDir::Files).size(), 1);
    }
}

// Pending reports are picked by file name, not content: crash-1.txt is listed despite its text,
// and notes.txt is not despite its report-like line. Reading then refuses both the wrong content
// and a file that does not exist.
TEST(CrashReport, OtherFilesAreNotReports)
{
    QTemporaryDir dir(testsupport::TestTempRoot() + QStringLiteral("/crash-XXXXXX"));
    ASSERT_TRUE(testsupport::WriteFileBytes(dir.filePath(QStringLiteral("crash-1.txt")), "not a report\n"));
    ASSERT_TRUE(testsupport::WriteFileBytes(dir.filePath(QStringLiteral("notes.txt")), "Zorvik crash report\n"));
    EXPECT_EQ(PendingCrashReports(dir.path()), QStringList{dir.filePath(QStringLiteral("crash-1.txt"))});
    TCrashReport report;
    EXPECT_FALSE(ReadCrashReport(dir.filePath(QStringLiteral("crash-1.txt")), report));
    EXPECT_FALSE(ReadCrashReport(dir.filePath(QStringLiteral("missing.txt")), report));
}

} // namespace
