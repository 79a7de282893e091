// Starts the real pZorvik binary in fresh application folders, as a user would.
#include "AppFolder.h"
#include "common/IniFile.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

namespace {

using testsupport::ScopedAppDir;

class StartUp : public ::testing::Test
{
protected:
    // A process environment of its own: application folder, runtime folder (the single-instance lock),
    // configuration folders, off-line.
    QProcessEnvironment Environment() const { return apptest::ProgramEnvironment(app); }

    void Start(QProcess& process, bool exitAfterStart, const QStringList& args = {}) const
    {
        process.setProcessEnvironment(Environment());
        // Unattended: message boxes answered on stderr; the login's answers on stdin (a first start creates
        // this user, later starts log in with it).
        QStringList all{QStringLiteral("--unattended"), apptest::ConnectivityOption()};
        if (exitAfterStart)
            all << QStringLiteral("--quit-after-start");
        process.start(testsupport::BuildAppDir() + QStringLiteral("/pZorvik"), all + args);
        ASSERT_TRUE(process.waitForStarted(10000));
        process.write("doctor\nsecret\n");
        process.closeWriteChannel();
    }

    // Runs the program to its end and answers (exit code, standard error).
    std::pair<int, QString> Run(const QStringList& args = {}) const
    {
        QProcess process;
        Start(process, true, args);
        EXPECT_TRUE(process.waitForFinished(120000));
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
    }

    ScopedAppDir app;
};

TEST_F(StartUp, FirstStartCreatesSettingsAndDatabase)
{
    apptest::InstallTools(app);
    const auto [code, err] = Run();
    EXPECT_EQ(code, 0) << err.toStdString();

    const TIniFile settings(app.File(QStringLiteral("pSettings.ini")));
    ASSERT_TRUE(settings.Existed());
    EXPECT_EQ(settings.ReadString(QStringLiteral("debug"), QStringLiteral("trace")), QStringLiteral("0"));

    TFBConnectParams params = DefaultConnectParams();
    params.Database = app.File(QStringLiteral("data/ZORVIK_P.FDB"));
    auto db = TFBDatabase::Attach(params);
    auto q = db->Prepare(QStringLiteral("SELECT INI_VALUE FROM INI WHERE INI_KEY = 'ProgramName'"));
    q->Execute();
    ASSERT_FALSE(q->Eof());
    EXPECT_EQ(q->Value(0).toString(), QStringLiteral("Zorvik-P"));
}

TEST_F(StartUp, SecondCopyOfTheSameUserIsRefused)
{
    apptest::InstallTools(app);
    QProcess first;
    Start(first, false);
    // The first copy holds the lock once it has created its database and shows its main window.
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 60000 &&
           QDir(app.File(QStringLiteral("run"))).entryList({QStringLiteral("Zorvik-P-Kelvaro-Ltd._*")}).isEmpty())
        QThread::msleep(50);
    // The lock comes before the database is made; the first start's login opens the help once the schema is
    // in place, so that stopping the first copy below cannot leave a database without its tables.
    QByteArray firstErr;
    while (wait.elapsed() < 60000 && !firstErr.contains("Липсва файлът с документацията!")) {
        first.waitForReadyRead(100);
        firstErr += first.readAllStandardError();
    }

    const auto [code, err] = Run();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(err.contains(QStringLiteral("Вече има стартиран \"Zorvik - P\". Не можете да стартирате втори път!")))
        << err.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);

    first.terminate();
    if (!first.waitForFinished(10000))
        first.kill();
    first.waitForFinished(10000);

    // Once the first copy has ended, the next start proceeds.
    const auto [again, againErr] = Run();
    EXPECT_EQ(again, 0) << againErr.toStdString();
    EXPECT_FALSE(againErr.contains(QStringLiteral("Вече има стартиран")));
}

TEST_F(StartUp, SettingsWithGarbageStillStartAndKeepTheirLines)
{
    apptest::InstallTools(app);
    QFile file(app.File(QStringLiteral("pSettings.ini")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("garbage line without equals\r\n[debug]\r\ntrace=abc\r\n=novalue\r\n\xff\xfe broken bytes\r\n");
    file.close();

    const auto [code, err] = Run();
    EXPECT_EQ(code, 0) << err.toStdString();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith("garbage line without equals"));
}

TEST_F(StartUp, DatabaseThatCannotBeOpenedEndsWithAnErrorAndALogEntry)
{
    QDir().mkpath(app.File(QStringLiteral("data")));
    QFile junk(app.File(QStringLiteral("data/ZORVIK_P.FDB")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(64 * 1024, 'x'));
    junk.close();

    const auto [code, err] = Run();
    EXPECT_NE(code, 0);
    EXPECT_FALSE(err.trimmed().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(app.File(QStringLiteral("logs/SqlErrors.log"))));
}

} // namespace
