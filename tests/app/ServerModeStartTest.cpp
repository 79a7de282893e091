// The real pZorvik started in server mode ("D", without --unattended) the way another program starts it, with nobody
// at the screen. The table lists the dialogs such a start can meet — the updater's wizard of the start's update, the
// library's certificate dialog during the start-up code lists, the backup pop-up, the error window — and none may
// wait: within the test's generous deadline the server listens and answers, or the start ends with its error. The
// installation carries the build's updater, so a start that ran the update would sit in its wizard.
#include "AppFolder.h"
#include "Simulator.h"
#include "db/FBDatabase.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>
#include <csignal>

namespace {

using testsupport::ScopedAppDir;
using testsupport::TSimulator;

constexpr int kDeadlineMs = 90000;
const QString kPostponed = QStringLiteral("Обновяването при стартиране е отложено");

bool CopyFolder(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    for (const QFileInfo& entry : QDir(from).entryInfoList(QDir::Files)) {
        QFile::remove(to + u'/' + entry.fileName());
        if (!QFile::copy(entry.filePath(), to + u'/' + entry.fileName()))
            return false;
    }
    return true;
}

class ServerModeStart : public ::testing::Test
{
protected:
    void SetUp() override
    {
        apptest::InstallTools(app);
        ASSERT_TRUE(CopyFolder(testsupport::BuildAppDir() + QStringLiteral("/tools/Novaup"),
                               app.File(QStringLiteral("tools/Novaup"))));
        // The server of every start takes a free port; logs/Server.log names it.
        QFile settings(app.File(QStringLiteral("pSettings.ini")));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("[debug]\ntrace=0\n[server]\nport=0\n");
        settings.close();
        // The first start makes the database; it ends by itself.
        QProcess first;
        first.setProcessEnvironment(apptest::ProgramEnvironment(app));
        first.start(Program(), {QStringLiteral("--unattended"), apptest::ConnectivityOption(),
                                QStringLiteral("--quit-after-start"), QStringLiteral("D")});
        ASSERT_TRUE(first.waitForFinished(120000));
        ASSERT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
        QFile::remove(ServerLog());
    }

    static QString Program() { return testsupport::BuildAppDir() + QStringLiteral("/pZorvik"); }

    void AppendSettings(const QByteArray& text) const
    {
        QFile settings(app.File(QStringLiteral("pSettings.ini")));
        ASSERT_TRUE(settings.open(QIODevice::Append));
        settings.write(text);
    }

    void ChangeDatabase(const std::vector<const char*>& statements) const
    {
        TFBConnectParams params = DefaultConnectParams();
        params.Database = app.File(QStringLiteral("data/ZORVIK_P.FDB"));
        auto db = TFBDatabase::Attach(params);
        for (const char* sql : statements)
            db->ExecuteImmediate(QString::fromUtf8(sql));
        db->Commit();
    }

    // The library and the simulator's national host for the start-up code lists.
    void GoOnline(const TSimulator& sim) const
    {
        AppendSettings(
            QStringLiteral("\n[endpoints]\napiHost=127.0.0.1:%1\napiHostTest=127.0.0.1:%1\n").arg(sim.Port()).toUtf8());
        QDir().mkpath(app.File(QStringLiteral("system")));
        ASSERT_TRUE(QFile::copy(testsupport::BuildAppDir() + QStringLiteral("/system/libMavu.so"),
                                app.File(QStringLiteral("system/libMavu.so"))));
        QFile lib(app.File(QStringLiteral("system/Settings.ini")));
        ASSERT_TRUE(lib.open(QIODevice::WriteOnly));
        lib.write(QStringLiteral("[tls]\ncaFile=%1\n").arg(sim.CaFile()).toUtf8());
    }

    void Start(QProcess& process, bool online) const
    {
        process.setProcessEnvironment(apptest::ProgramEnvironment(app));
        process.start(Program(), {apptest::ConnectivityOption(online), QStringLiteral("D")});
        ASSERT_TRUE(process.waitForStarted(10000));
    }

    // The port the server listens on once logs/Server.log names it; 0 when the process ended first or the deadline
    // passed. The standard error read meanwhile is added to err.
    int WaitUntilListening(QProcess& process, QByteArray& err) const
    {
        static const QRegularExpression listening(QStringLiteral("listens on 127\\.0\\.0\\.1:(\\d+)"));
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < kDeadlineMs && process.state() == QProcess::Running) {
            process.waitForReadyRead(100);
            err += process.readAllStandardError();
            const QRegularExpressionMatch m = listening.match(testsupport::ReadFileText(ServerLog()));
            if (m.hasMatch())
                return m.captured(1).toInt();
        }
        return 0;
    }

    static void ExpectAnswers(int port)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(port));
        ASSERT_TRUE(socket.waitForConnected(10000)) << socket.errorString().toStdString();
        socket.write("{\"messageType\":\"dsmt_Ask\",\"params\":{}}");
        QByteArray reply;
        QElapsedTimer t;
        t.start();
        while (!reply.endsWith("}}") && t.elapsed() < 30000 && socket.waitForReadyRead(1000))
            reply += socket.readAll();
        EXPECT_EQ(reply,
                  QByteArray("{\"messageType\":\"dsmt_Cancel\",\"params\":{\"error\":\"wrong message type!\"}}"));
    }

    static void End(QProcess& process, QByteArray& err)
    {
        // Never kill(0, ...): that would be this test's whole process group.
        if (process.state() == QProcess::Running && process.processId() > 0)
            ::kill(pid_t(process.processId()), SIGTERM);
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished(10000);
        }
        err += process.readAllStandardError();
    }

    QString ServerLog() const { return app.File(QStringLiteral("logs/Server.log")); }
    QString UpdateLog() const { return testsupport::ReadFileText(app.File(QStringLiteral("logs/Update.log"))); }

    ScopedAppDir app;
};

struct StartCase
{
    const char* name;
    std::vector<const char*> changes;   // statements run on the database before the start
    bool online;                        // the start-up code lists from a simulator that asks for a client certificate
    bool backupLibrary;                 // the backup library makes the day's backup at the start
    bool serves;                        // false: the start ends with its error
    std::vector<const char*> announced; // on the standard error: dialogs that did not open, the error's text
    bool updatePostponed;
};

class ServerModeStartCases : public ServerModeStart, public ::testing::WithParamInterface<StartCase>
{
};

TEST_P(ServerModeStartCases, NoDialogOfTheStartWaits)
{
    const StartCase& c = GetParam();
    ChangeDatabase(c.changes);
    TSimulator sim; // asks every client for a certificate; the token service demands one
    if (c.online) {
        ASSERT_TRUE(sim.Start()) << sim.Error().toStdString();
        GoOnline(sim);
    }
    if (c.backupLibrary) {
        QDir().mkpath(app.File(QStringLiteral("system")));
        ASSERT_TRUE(QFile::copy(testsupport::BuildAppDir() + QStringLiteral("/system/libpArkivo.so"),
                                app.File(QStringLiteral("system/libpArkivo.so"))));
    }

    QProcess process;
    Start(process, c.online);
    QByteArray err;
    const int port = WaitUntilListening(process, err);
    if (c.serves) {
        ASSERT_NE(port, 0) << "no server within the deadline\n" << err.toStdString();
        ExpectAnswers(port);
        End(process, err);
        EXPECT_EQ(process.exitCode(), 0) << err.toStdString();
    } else {
        EXPECT_EQ(port, 0);
        const bool ended = process.state() == QProcess::NotRunning || process.waitForFinished(kDeadlineMs);
        err += process.readAllStandardError();
        if (!ended)
            End(process, err);
        ASSERT_TRUE(ended) << err.toStdString();
        EXPECT_NE(process.exitCode(), 0) << err.toStdString();
    }
    for (const char* text : c.announced)
        EXPECT_TRUE(QString::fromUtf8(err).contains(QString::fromUtf8(text))) << text << "\n" << err.toStdString();
    EXPECT_EQ(UpdateLog().contains(kPostponed), c.updatePostponed) << UpdateLog().toStdString();
}

const char* const kOlder = "UPDATE INI SET INI_VALUE = '2.00' WHERE INI_SECTION = 'Version' AND INI_KEY = "
                           "'ProgramVersion'";

INSTANTIATE_TEST_SUITE_P(
    Table, ServerModeStartCases,
    ::testing::Values(StartCase{"olderDatabase", {kOlder}, false, false, true, {}, true},
                      StartCase{"databaseRecordingNoVersion", {"DELETE FROM INI"}, false, false, true, {}, true},
                      StartCase{"databaseLackingATable",
                                {kOlder, "DROP TABLE PREFERRED_MEDICATIONS"},
                                false,
                                false,
                                false,
                                {"Базата данни не може да се използва, преди програмата да бъде обновена",
                                 "таблица PREFERRED_MEDICATIONS"},
                                true},
                      StartCase{"certificateAskedForDuringTheCodeLists", {}, true, false, true, {}, false},
                      StartCase{"backupAtTheStart", {}, false, true, true, {"[dialog] ToolNotification"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A second copy in server mode: the message goes to the standard error and the copy ends; the first keeps serving.
TEST_F(ServerModeStart, SecondCopyDoesNotWaitAtItsMessage)
{
    QProcess first;
    Start(first, false);
    QByteArray firstErr;
    const int port = WaitUntilListening(first, firstErr);
    ASSERT_NE(port, 0) << firstErr.toStdString();

    QProcess second;
    Start(second, false);
    const bool ended = second.waitForFinished(kDeadlineMs);
    const QString err = QString::fromUtf8(second.readAllStandardError());
    if (!ended)
        second.kill();
    ASSERT_TRUE(ended) << err.toStdString();
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(err.contains(QStringLiteral("Вече има стартиран \"Zorvik - P\". Не можете да стартирате втори път!")))
        << err.toStdString();

    ExpectAnswers(port);
    End(first, firstErr);
}

// An unattended start with a user (not server mode) puts the start's update off as well and goes on to the main
// window.
TEST_F(ServerModeStart, UnattendedStartPostponesTheUpdateToo)
{
    ChangeDatabase({kOlder});
    QProcess process;
    process.setProcessEnvironment(apptest::ProgramEnvironment(app));
    process.start(Program(), {QStringLiteral("--unattended"), apptest::ConnectivityOption(),
                              QStringLiteral("--quit-after-start")});
    ASSERT_TRUE(process.waitForStarted(10000));
    process.write("doctor\nsecret\n");
    process.closeWriteChannel();
    const bool ended = process.waitForFinished(kDeadlineMs);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    if (!ended)
        process.kill();
    ASSERT_TRUE(ended) << err.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("[window] MainWindow"))) << err.toStdString();
    EXPECT_TRUE(UpdateLog().contains(kPostponed)) << UpdateLog().toStdString();
}

} // namespace
