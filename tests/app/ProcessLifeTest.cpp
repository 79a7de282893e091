// The real pZorvik binary from start to end: a start-up download that cannot hold up the login (no host
// configured, a refused connection, a server that never answers) and the termination signals (kill, Ctrl+C, the
// end of the session) at the login, in the main window and during an exchange.
#include "AppFolder.h"
#include "Simulator.h"
#include "db/FBDatabase.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <csignal>

namespace {

using testsupport::ScopedAppDir;
using testsupport::TSimulator;

const QByteArray kLoginShown = "[dialog] Login";
const QByteArray kWindowShown = "[window] MainWindow";

class ProcessLife : public ::testing::Test
{
protected:
    void SetUp() override
    {
        apptest::InstallTools(app);
        // The first start makes the database and the user; it runs off-line and ends by itself.
        QProcess first;
        Start(first, false, {QStringLiteral("--quit-after-start")}, true);
        ASSERT_TRUE(first.waitForFinished(120000));
        ASSERT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
        QFile::remove(ExchangeLog());
    }

    QProcessEnvironment Environment() const { return apptest::ProgramEnvironment(app); }

    // Unattended; with login the user's answers are written and the input closed, without it the input stays
    // open and the login waits for it.
    void Start(QProcess& process, bool online, const QStringList& args, bool login) const
    {
        process.setProcessEnvironment(Environment());
        process.start(testsupport::BuildAppDir() + QStringLiteral("/pZorvik"),
                      QStringList{QStringLiteral("--unattended"), apptest::ConnectivityOption(online)} + args);
        ASSERT_TRUE(process.waitForStarted(10000));
        if (login) {
            process.write("doctor\nsecret\n");
            process.closeWriteChannel();
        }
    }

    // Reads the standard error until it holds the marker; false after the time is up or when the process ended.
    static bool WaitFor(QProcess& process, QByteArray& err, const QByteArray& marker, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (!err.contains(marker) && t.elapsed() < ms && process.state() == QProcess::Running) {
            process.waitForReadyRead(50);
            err += process.readAllStandardError();
        }
        err += process.readAllStandardError();
        return err.contains(marker);
    }

    QString ExchangeLog() const { return app.File(QStringLiteral("logs/I0xx.log")); }
    QString ExchangeLogText() const
    {
        QFile f(ExchangeLog());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    int ExchangeLogEntries() const { return int(ExchangeLogText().count(QStringLiteral("* time : "))); }

    // The national hosts of pSettings.ini, and the library's settings (its timeout applies while it traces).
    void Configure(const QString& host, const QString& caFile, int libraryTimeout) const
    {
        QFile settings(app.File(QStringLiteral("pSettings.ini")));
        ASSERT_TRUE(settings.open(QIODevice::Append));
        settings.write(QStringLiteral("\n[endpoints]\napiHost=%1\napiHostTest=%1\n").arg(host).toUtf8());
        settings.close();
        QDir().mkpath(app.File(QStringLiteral("system")));
        QFile::remove(app.File(QStringLiteral("system/libMavu.so")));
        ASSERT_TRUE(QFile::copy(testsupport::BuildAppDir() + QStringLiteral("/system/libMavu.so"),
                                app.File(QStringLiteral("system/libMavu.so"))));
        QFile lib(app.File(QStringLiteral("system/Settings.ini")));
        ASSERT_TRUE(lib.open(QIODevice::WriteOnly));
        lib.write(QStringLiteral("[debug]\ntrace=%1\ntimeout=%2\n[tls]\ncaFile=%3\n")
                      .arg(libraryTimeout > 0 ? 1 : 0)
                      .arg(libraryTimeout)
                      .arg(caFile)
                      .toUtf8());
    }

    // The start-up download of the second start; answers the milliseconds until the login showed.
    qint64 MeasureLogin(QByteArray& err)
    {
        QProcess process;
        QElapsedTimer t;
        t.start();
        Start(process, true, {QStringLiteral("--quit-after-start")}, true);
        const bool shown = WaitFor(process, err, kLoginShown, 120000);
        const qint64 elapsed = t.elapsed();
        EXPECT_TRUE(shown) << err.toStdString();
        EXPECT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0) << err.toStdString();
        return elapsed;
    }

    // Sends the signal and expects an orderly end: exit code 0 (a forced end answers 128 + the signal) within
    // the bound, the database free for the next attach, the single-instance lock given back.
    void ExpectOrderlyEnd(QProcess& process, int signal, QByteArray& err)
    {
        QElapsedTimer t;
        t.start();
        ASSERT_EQ(::kill(pid_t(process.processId()), signal), 0);
        const bool ended = process.waitForFinished(10000);
        const qint64 elapsed = t.elapsed();
        err += process.readAllStandardError();
        if (!ended) {
            process.kill();
            process.waitForFinished(5000);
        }
        ASSERT_TRUE(ended) << "still running 10 s after signal " << signal << "\n" << err.toStdString();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << err.toStdString();
        EXPECT_LT(elapsed, 5000 + 2000) << "signal " << signal; // 5 s, with room for a loaded machine

        TFBConnectParams params = DefaultConnectParams();
        params.Database = app.File(QStringLiteral("data/ZORVIK_P.FDB"));
        EXPECT_NO_THROW(TFBDatabase::Attach(params));

        QProcess again;
        Start(again, false, {QStringLiteral("--quit-after-start")}, true);
        ASSERT_TRUE(again.waitForFinished(60000));
        const QByteArray againErr = again.readAllStandardError();
        EXPECT_EQ(again.exitCode(), 0) << againErr.toStdString();
        EXPECT_FALSE(QString::fromUtf8(againErr).contains(QStringLiteral("Вече има стартиран")))
            << againErr.toStdString();
    }

    ScopedAppDir app;
};

// ------------------------------------------------------------------------------------------------------------
// The start-up download

TEST_F(ProcessLife, OnLineWithoutHostSendsNothingAndSaysWhyOnce)
{
    QByteArray err;
    const qint64 ms = MeasureLogin(err);
    EXPECT_LT(ms, 3000 + 7000);
    EXPECT_EQ(ExchangeLogEntries(), 1) << ExchangeLogText().toStdString();
    EXPECT_TRUE(ExchangeLogText().contains(QStringLiteral(
        "Не е зададен адресът на националната система: попълнете [endpoints] apiHost в pSettings.ini.")));
    EXPECT_FALSE(ExchangeLogText().contains(QStringLiteral("https://")));
}

TEST_F(ProcessLife, RefusedConnectionReachesTheLoginAtOnce)
{
    // A port that was free a moment ago: nothing listens there.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    Configure(QStringLiteral("127.0.0.1:%1").arg(port), QString(), 0);

    QByteArray err;
    const qint64 ms = MeasureLogin(err);
    EXPECT_LT(ms, 3000 + 7000);
    EXPECT_EQ(ExchangeLogEntries(), 1) << ExchangeLogText().toStdString();
    EXPECT_TRUE(ExchangeLogText().contains(QStringLiteral("/v2/nomenclatures/all/get")));
}

TEST_F(ProcessLife, SilentServerHoldsTheStartOnlyForTheLibraryTimeout)
{
    // Without a client certificate request: the code-list download travels without a certificate.
    TSimulator sim({QStringLiteral("--client-cert"), QStringLiteral("none"), QStringLiteral("--set"),
                    QStringLiteral("faults.nomenclatures={\"delay\": 60}")});
    ASSERT_TRUE(sim.Start()) << sim.Error().toStdString();
    const int timeout = 2;
    Configure(QStringLiteral("127.0.0.1:%1").arg(sim.Port()), sim.CaFile(), timeout);

    QByteArray err;
    const qint64 ms = MeasureLogin(err);
    EXPECT_GE(ms, timeout * 1000 - 500);
    EXPECT_LT(ms, timeout * 1000 + 10000);
    EXPECT_EQ(ExchangeLogEntries(), 1) << ExchangeLogText().toStdString();
    EXPECT_EQ(sim.Journal().size(), 1u);
}

// ------------------------------------------------------------------------------------------------------------
// Termination signals

TEST_F(ProcessLife, SigtermAtTheLoginEndsTheProgram)
{
    // The unattended login waits for its answers on the standard input, which stays open.
    QProcess process;
    Start(process, false, {}, false);
    QByteArray err;
    ASSERT_TRUE(WaitFor(process, err, kLoginShown, 60000)) << err.toStdString();
    ExpectOrderlyEnd(process, SIGTERM, err);
}

TEST_F(ProcessLife, SigintInTheMainWindowEndsTheProgram)
{
    QProcess process;
    Start(process, false, {}, true);
    QByteArray err;
    ASSERT_TRUE(WaitFor(process, err, kLoginShown, 60000)) << err.toStdString();
    ASSERT_TRUE(WaitFor(process, err, kWindowShown, 60000)) << err.toStdString();
    ExpectOrderlyEnd(process, SIGINT, err);
}

TEST_F(ProcessLife, SighupDuringAnExchangeEndsTheProgramWithoutWaitingForIt)
{
    // Without a client certificate request: the code-list download travels without a certificate.
    TSimulator sim({QStringLiteral("--client-cert"), QStringLiteral("none"), QStringLiteral("--set"),
                    QStringLiteral("faults.nomenclatures={\"delay\": 60}")});
    ASSERT_TRUE(sim.Start()) << sim.Error().toStdString();
    Configure(QStringLiteral("127.0.0.1:%1").arg(sim.Port()), sim.CaFile(), 0); // the library waits 60 s

    QProcess process;
    Start(process, true, {}, true);
    QElapsedTimer t;
    t.start();
    while (sim.Journal().empty() && t.elapsed() < 60000 && process.state() == QProcess::Running)
        QThread::msleep(50);
    ASSERT_EQ(sim.Journal().size(), 1u);
    QByteArray err;
    ExpectOrderlyEnd(process, SIGHUP, err);
    EXPECT_FALSE(err.contains(kLoginShown)) << err.toStdString();
    EXPECT_TRUE(ExchangeLogText().contains(QStringLiteral("Обменът е прекъснат: програмата се затваря.")))
        << ExchangeLogText().toStdString();
}

} // namespace

// ------------------------------------------------------------------------------------------------------------
// Server mode

namespace {

// One request in the wire's default code page and its reply, read until it is one complete object.
QString Ask(QTcpSocket& socket, const QString& request)
{
    QStringEncoder encode("windows-1251");
    QStringDecoder decode("windows-1251");
    socket.write(encode(request));
    QByteArray reply;
    QElapsedTimer t;
    t.start();
    while (!reply.endsWith("}}") && t.elapsed() < 30000 && socket.state() == QAbstractSocket::ConnectedState) {
        socket.waitForReadyRead(100);
        reply += socket.readAll();
    }
    return decode(reply);
}

} // namespace

TEST_F(ProcessLife, ServerModeSkipsTheLoginAndServesAnotherProgram)
{
    QFile settings(app.File(QStringLiteral("pSettings.ini")));
    ASSERT_TRUE(settings.open(QIODevice::Append));
    settings.write("\n[server]\nport=0\n"); // any free port; the log names it
    settings.close();

    QProcess process;
    Start(process, false, {QStringLiteral("D")}, false); // no answers on the input: no login may ask for them
    QByteArray err;
    ASSERT_TRUE(WaitFor(process, err, kWindowShown, 60000)) << err.toStdString();
    EXPECT_FALSE(err.contains(kLoginShown)) << err.toStdString();

    // The server says where it listens once it does.
    const QRegularExpression listening(QStringLiteral("listens on 127\\.0\\.0\\.1:(\\d+)"));
    QRegularExpressionMatch match;
    QElapsedTimer t;
    t.start();
    while (!match.hasMatch() && t.elapsed() < 30000) {
        QFile log(app.File(QStringLiteral("logs/Server.log")));
        if (log.open(QIODevice::ReadOnly))
            match = listening.match(QString::fromUtf8(log.readAll()));
        if (!match.hasMatch())
            QThread::msleep(50);
    }
    ASSERT_TRUE(match.hasMatch()) << "logs/Server.log names no listening port";

    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, match.captured(1).toUShort());
    ASSERT_TRUE(socket.waitForConnected(10000)) << socket.errorString().toStdString();
    EXPECT_EQ(Ask(socket, QStringLiteral("{\"messageType\":\"dsmt_Practice\",\"params\":{\"practice\":\"2201234567\","
                                         "\"practiceUic\":\"123456789\",\"name\":\"Практика „Здраве“\"}}")),
              QStringLiteral("{\"messageType\":\"dsmt_Ask\",\"params\":{}}"));
    EXPECT_EQ(
        Ask(socket, QStringLiteral("{\"messageType\":\"dsmt_UserLogin\",\"params\":{\"fullName\":\"д-р Иван Иванов\","
                                   "\"login\":\"remote\",\"pass\":\"дълга парола\",\"uin\":\"1300000001\"}}")),
        QStringLiteral("{\"messageType\":\"dsmt_Ask\",\"params\":{}}"));
    EXPECT_EQ(Ask(socket, QStringLiteral("{\"messageType\":\"dsmt_Ask\",\"params\":{}}")),
              QStringLiteral("{\"messageType\":\"dsmt_Cancel\",\"params\":{\"error\":\"wrong message type!\"}}"));
    socket.disconnectFromHost();

    ExpectOrderlyEnd(process, SIGTERM, err);

    // What the requests left in the database: the practice by name, the account with a hashed password.
    TFBConnectParams params = DefaultConnectParams();
    params.Database = app.File(QStringLiteral("data/ZORVIK_P.FDB"));
    auto db = TFBDatabase::Attach(params);
    const auto read = [&db](const char* sql) {
        auto q = db->Prepare(QString::fromUtf8(sql));
        q->Execute();
        return q->Eof() ? QString() : q->Value(0).toString();
    };
    EXPECT_EQ(read("SELECT NAME FROM PRACTICES WHERE PRACTICE = '2201234567'"), QStringLiteral("Практика „Здраве“"));
    const QString stored = read("SELECT PASS FROM ACCOUNT WHERE LOGIN = 'remote'");
    EXPECT_FALSE(stored.isEmpty());
    EXPECT_FALSE(stored.contains(QStringLiteral("дълга парола")));
}
