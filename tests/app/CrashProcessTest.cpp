// The real pZorvik binary dies of a fatal signal in its main window: the crash handler installed at start leaves a
// report in logs/crash/ of the application folder, which the next start finds. A report service that cannot be
// reached does not hold up an ordinary end either.
#include "AppFolder.h"
#include "services/CrashReport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <csignal>

namespace {

using testsupport::ScopedAppDir;

class CrashProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        apptest::InstallTools(app);
        QProcess first;
        Start(first, {QStringLiteral("--quit-after-start")});
        ASSERT_TRUE(first.waitForFinished(120000));
        ASSERT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
        // Reports would go to a closed port.
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        const QByteArray port = QByteArray::number(server.serverPort());
        server.close();
        QFile settings(app.File(QStringLiteral("pSettings.ini")));
        ASSERT_TRUE(settings.open(QIODevice::Append));
        settings.write("\n[endpoints]\nerrorReport=127.0.0.1:" + port + "/ErravoService.asmx\n");
    }

    // Unattended, off-line, the user's answers written and the input closed.
    void Start(QProcess& process, const QStringList& args) const { apptest::StartUnattended(process, app, args); }

    ScopedAppDir app;
};

TEST_F(CrashProcess, AFatalSignalLeavesAReportForTheNextStart)
{
    const QString folder = app.File(QStringLiteral("logs/crash"));
    QProcess process;
    Start(process, {});
    QByteArray err;
    QElapsedTimer t;
    t.start();
    while (!err.contains("[window] MainWindow") && t.elapsed() < 120000 && process.state() == QProcess::Running) {
        process.waitForReadyRead(50);
        err += process.readAllStandardError();
    }
    ASSERT_TRUE(err.contains("[window] MainWindow")) << err.toStdString();
    EXPECT_TRUE(PendingCrashReports(folder).isEmpty());

    ASSERT_EQ(::kill(pid_t(process.processId()), SIGSEGV), 0);
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);

    const QStringList pending = PendingCrashReports(folder);
    ASSERT_EQ(pending.size(), 1);
    TCrashReport report;
    ASSERT_TRUE(ReadCrashReport(pending.first(), report));
    EXPECT_EQ(report.What, QStringLiteral("Signal: SIGSEGV (11)"));
    EXPECT_FALSE(report.Trace.contains(QStringLiteral("secret")));

    // The next start ends in order although the report service is down; an unattended run leaves the report
    // waiting for a start with someone to ask.
    QProcess next;
    Start(next, {QStringLiteral("--quit-after-start")});
    ASSERT_TRUE(next.waitForFinished(120000));
    EXPECT_EQ(next.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(next.exitCode(), 0) << next.readAllStandardError().toStdString();
    EXPECT_EQ(PendingCrashReports(folder), pending);
}

} // namespace
