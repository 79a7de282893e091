// The whole update as the program runs it, against the maker's update host (the simulator, real TLS): the version
// check, the real updater unattended (both its phases over HTTPS), Schemora with the shipped script and Filora
// replacing the program and restarting it. Only the end of this process is recorded instead of happening. The host
// serves what the maker's tool (scripts/make-update.py) published and signed with a key of the test, which the
// installation's updater trusts.

#include "AppFolder.h"
#include "Simulator.h"
#include "TestSupport.h"
#include "UpdateRunSupport.h"
#include "common/AppVersion.h"
#include "common/Connectivity.h"
#include "db/FBConnection.h"
#include "services/AppUpdate.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

using namespace updatetest;
using testsupport::ReadFileBytes;
using testsupport::ReadFileText;
using testsupport::ScopedAppDir;
using testsupport::WriteFileBytes;

// A program of the installation: it records its mark and the options it was started with. Padded so that a transfer
// broken in the middle has delivered a good part of it.
QByteArray Program(const QByteArray& mark)
{
    QByteArray data = "#!/bin/sh\necho " + mark + " \"$@\" > restarted.txt\n";
    while (data.size() < 600 * 1024)
        data += "# the new version of the program, padded to a realistic size\n";
    return data;
}

QByteArray NewProgram()
{
    return Program("new");
}

QString Sha256Of(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

constexpr QFileDevice::Permissions kExecutable =
    QFileDevice::ExeOwner | QFileDevice::ExeUser | QFileDevice::ExeGroup | QFileDevice::ExeOther;

// The date of the updater's control file while it has nothing new, and of the copy the installation keeps.
const QString kUpdaterDate = QStringLiteral("01/01/2024");

class UpdateFromTheHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.Start()) << sim.Error().toStdString();
        const QString error = apptest::CreateScratchInstallation(app.Path());
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        // The update run passes both on to the updater it starts: the forced on-line state and nobody at the screen.
        SetAssumedOnline(true);
        SetUpdaterOptions({QStringLiteral("--unattended")});

        // The updater's folder as the build assembles it, its settings pointed at the update host.
        const QString built = testsupport::BuildAppDir() + QStringLiteral("/tools/Novaup/");
        ASSERT_TRUE(QDir().mkpath(app.File(QStringLiteral("tools/Novaup"))));
        for (const char* program : {"Novaup", "UnRAR", "upd", "Filora"})
            ASSERT_TRUE(QFile::link(built + QString::fromLatin1(program),
                                    app.File(QStringLiteral("tools/Novaup/") + QString::fromLatin1(program))))
                << program;
        const QByteArray host = QUrl(sim.Base()).authority().toUtf8();
        const QByteArray ca = sim.CaFile().toUtf8();
        QByteArray ini = ReadFileBytes(built + QStringLiteral("Novaup.ini"));
        ASSERT_TRUE(ini.contains("updateHost=\n") && ini.contains("caFile=\n"));
        ini.replace("updateHost=\n", "updateHost=" + host + "\n").replace("caFile=\n", "caFile=" + ca + "\n");
        // The update host signs with a maker key of this test, made with the maker's tool.
        ASSERT_EQ(MakerTool({QStringLiteral("--generate-key"), keys.path()}), 0) << MakerOutput();
        const QByteArray keyLine = ReadFileBytes(keys.filePath(QStringLiteral("line"))).trimmed();
        ini = ini.left(ini.indexOf("PublicKey=")) + keyLine + ini.mid(ini.indexOf('\n', ini.indexOf("PublicKey=")));
        ASSERT_TRUE(WriteFileBytes(app.File(QStringLiteral("tools/Novaup/Novaup.ini")), ini));
        ASSERT_TRUE(
            WriteFileBytes(app.File(QStringLiteral("pSettings.ini")),
                           "[debug]\ntrace=0\n[endpoints]\nupdateHost=" + host + "\n[tls]\ncaFile=" + ca + "\n"));

        ASSERT_TRUE(WriteFileBytes(app.File(QStringLiteral("pZorvik")), kOldProgram));
        QFile::setPermissions(app.File(QStringLiteral("pZorvik")),
                              QFile::permissions(app.File(QStringLiteral("pZorvik"))) | QFile::ExeOwner);
        current = ReadAppVersion();
        next = TAppVersion(current.fMajor, uint16_t(current.fMinor + 1));
        SetDbVersion(current.ToString());
        AddPrescriptions(3);
        Serve();

        SetCurrentVersionInfo(std::nullopt);
        SetUpdateBackupHook({});
        SetUpdateProcess({[this](int code) { ended = code; }, EndedProcessId(), app.File(QStringLiteral("pZorvik"))});
    }

    void TearDown() override
    {
        if (ended >= 0)
            WaitForFilora(app);
        SetUpdateProcess({});
        SetCurrentVersionInfo(std::nullopt);
        TFBConnection::InstanceFree();
        SetUpdaterOptions({});
    }

    // The host's update folder: the updater has nothing new for itself; the product's new version brings a script
    // that adds a column and records the version, then the program file.
    void Serve()
    {
        ServeProduct(next, "UPGRADED", NewProgram(), QStringLiteral("01/06/2024"));
        ServeUpdater({});
        ASSERT_TRUE(WriteFileBytes(app.File(QStringLiteral("tools/Novaup/Novaup.inf")),
                                   "[update]\r\nnewversion=1.00\r\nnewdate=" + kUpdaterDate.toLatin1() + "\r\n"));
    }

    // Version `version` of the product in its release folder (a script that adds `column` and records the version,
    // and `program`), published with the maker's tool.
    void ServeProduct(const TAppVersion& version, const QByteArray& column, const QByteArray& program,
                      const QString& date)
    {
        const QString release = served.path() + QStringLiteral("/novaup/Zorvik-P");
        ASSERT_TRUE(QDir(release).removeRecursively());
        const QByteArray script = "ALTER TABLE WHITE_RECIPES ADD " + column +
                                  " INTEGER DEFAULT 7;\n"
                                  "UPDATE INI SET INI_VALUE = '" +
                                  version.ToString().toLatin1() +
                                  "' WHERE INI_SECTION = 'Version' AND INI_KEY = 'ProgramVersion';\n";
        ASSERT_TRUE(WriteFileBytes(release + QStringLiteral("/tools/Schemora.sql"), script));
        ASSERT_TRUE(WriteFileBytes(release + QStringLiteral("/pZorvik"), program));
        Publish(QStringLiteral("Zorvik-P"),
                {QStringLiteral("update.newversion=") + version.ToString(), QStringLiteral("update.newdate=") + date,
                 QStringLiteral("update.localINFversion={ProgramLocalAppPath}\\tools\\Novaup\\download\\tools\\"
                                "Novaup\\Zorvik-P.inf"),
                 QStringLiteral("update.downloaddir={ProgramLocalAppPath}\\tools\\Novaup\\download")});
    }

    // The updater's own control file. Without a new updater it carries the date of the copy the installation keeps;
    // with one it lists that file, and the updater hands over to upd, which puts it in place and starts it.
    void ServeUpdater(const QByteArray& renewed)
    {
        const QString release = served.path() + QStringLiteral("/novaup/Novaup");
        ASSERT_TRUE(QDir(release).removeRecursively() && QDir().mkpath(release));
        QStringList values{QStringLiteral("update.newversion=1.00"),
                           QStringLiteral("update.localINFversion={ProgramLocalAppPath}Novaup.inf"),
                           QStringLiteral("update.downloaddir={ProgramLocalAppPath}download")};
        if (renewed.isEmpty()) {
            values << QStringLiteral("update.newdate=") + kUpdaterDate << QStringLiteral("files.count=0");
        } else {
            ASSERT_TRUE(WriteFileBytes(release + QStringLiteral("/Novaup"), renewed));
            values << QStringLiteral("update.newdate=01/02/2024") << QStringLiteral("application.appupdate=1")
                   << QStringLiteral("application.silentrestart=1")
                   << QStringLiteral("application.appname={ProgramLocalAppPath}Novaup")
                   << QStringLiteral("application.appcomps=Novaup");
        }
        Publish(QStringLiteral("Novaup"), values);
    }

    // <name>.inf and its signature beside the release folder <name>/ of the host, made by the maker's tool.
    void Publish(const QString& name, const QStringList& values)
    {
        const QString root = served.path() + QStringLiteral("/novaup/");
        QStringList arguments{QStringLiteral("--key"),     keys.filePath(QStringLiteral("maker-private.pem")),
                              QStringLiteral("--release"), root + name,
                              QStringLiteral("--output"),  root + name + QStringLiteral(".inf")};
        for (const QString& value : values)
            arguments << QStringLiteral("--set") << value;
        ASSERT_EQ(MakerTool(arguments), 0) << MakerOutput();
    }

    // As the main window does it: the check finds the new version, the user agrees to the run.
    void RunUpdate()
    {
        QString message;
        ASSERT_TRUE(CheckForNewVersion(current, message)) << UpdateLog().toStdString();
        EXPECT_EQ(message, QStringLiteral("Налична е новата версия %1 на продукта \"Zorvik-P\"").arg(next.ToString()));
        DoRunAppUpdate(false);
        EXPECT_FALSE(TFBConnection::HasInstance());
    }

    int ProgramRequests() const
    {
        int count = 0;
        for (const QJsonObject& entry : sim.Journal())
            if (entry.value(QStringLiteral("method")).toString() == QStringLiteral("GET") &&
                entry.value(QStringLiteral("path")).toString() == QStringLiteral("/novaup/Zorvik-P/pZorvik"))
                ++count;
        return count;
    }

    QString UpdateLog() const { return ReadFileText(app.File(QStringLiteral("logs/Update.log"))); }
    QString NovaupLog() const { return ReadFileText(app.File(QStringLiteral("tools/Novaup/Novaup.log"))); }
    QString UpdLog() const { return ReadFileText(app.File(QStringLiteral("logs/upd.log"))); }
    std::string Logs() const
    {
        return (UpdateLog() + QStringLiteral("\n--- Novaup\n") + NovaupLog() + QStringLiteral("\n--- upd\n") +
                UpdLog() + QStringLiteral("\n--- Filora\n") + FiloraLog(app))
            .toStdString();
    }

    // The maker's tool; its standard output goes to keys/line, its errors to MakerOutput().
    int MakerTool(const QStringList& args)
    {
        QProcess tool;
        tool.start(QStringLiteral("python3"),
                   QStringList{qEnvironmentVariable("ZORVIK_SOURCE_DIR") + QStringLiteral("/scripts/make-update.py")} +
                       args);
        tool.waitForFinished(60000);
        WriteFileBytes(keys.filePath(QStringLiteral("line")), tool.readAllStandardOutput());
        fMakerErrors = QString::fromUtf8(tool.readAllStandardError());
        return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    }
    std::string MakerOutput() const { return fMakerErrors.toStdString(); }

    QTemporaryDir keys{testsupport::TestTempRoot() + QStringLiteral("/keys-XXXXXX")};
    QTemporaryDir served{testsupport::TestTempRoot() + QStringLiteral("/served-XXXXXX")};
    testsupport::TSimulator sim{{QStringLiteral("--update-dir"), served.path()}};
    ScopedAppDir app;
    TAppVersion current, next;
    int ended = -1;
    QString fMakerErrors;
};

TEST_F(UpdateFromTheHost, BringsTheDatabaseAndTheProgramToTheNewVersion)
{
    RunUpdate();
    ASSERT_EQ(ended, kUpdateExitCode) << Logs();
    WaitForFilora(app);

    EXPECT_TRUE(FiloraLog(app).contains(QStringLiteral("Filora завърши с код 0"))) << Logs();
    EXPECT_EQ(ReadFileBytes(app.File(QStringLiteral("pZorvik"))), NewProgram());
    EXPECT_TRUE(QFileInfo(app.File(QStringLiteral("pZorvik"))).isExecutable());
    EXPECT_EQ(ReadFileBytes(app.File(QStringLiteral("backup/pZorvik"))), kOldProgram);
    // Started again the way it ran: unattended and on-line, as the run was told.
    EXPECT_EQ(Restarted(app), QStringLiteral("new --unattended --assume-online"));
    // The copy of the control file the updater left tells the next start which version the files are.
    EXPECT_TRUE(ReadFileText(app.File(QStringLiteral("tools/Novaup/Zorvik-P.inf")))
                    .contains(QStringLiteral("newversion=") + next.ToString()));
    EXPECT_FALSE(QFileInfo::exists(app.File(QStringLiteral("tools/Novaup/download"))));

    EXPECT_TRUE(ColumnExists(QStringLiteral("WHITE_RECIPES"), QStringLiteral("UPGRADED")));
    EXPECT_EQ(VersionValue(QStringLiteral("ProgramVersion")), next.ToString());
    EXPECT_EQ(Prescriptions(), 3);
}

// The updater renews itself: the real updater, published as its new version, arrives through the first update;
// upd puts it in place runnable and starts it with the run's options, and it carries that update on. The next
// update is then done by the renewed updater alone.
TEST_F(UpdateFromTheHost, TheRenewedUpdaterRunsTheNextUpdate)
{
    const QString built = testsupport::BuildAppDir() + QStringLiteral("/tools/Novaup/Novaup");
    const QByteArray oldUpdater = ReadFileBytes(built);
    ASSERT_FALSE(oldUpdater.isEmpty());
    // The same build with a mark at its end (the loader reads no further than the file's sections): another file,
    // told apart by its digest in the updater's log.
    const QByteArray renewed = oldUpdater + "\n# renewed updater\n";
    ServeUpdater(renewed);

    RunUpdate();
    ASSERT_EQ(ended, kUpdateExitCode) << Logs();
    WaitForFilora(app);

    const QString updater = app.File(QStringLiteral("tools/Novaup/Novaup"));
    const QFileInfo placed(updater);
    EXPECT_FALSE(placed.isSymLink());
    EXPECT_EQ(ReadFileBytes(updater), renewed);
    EXPECT_EQ(placed.permissions() & kExecutable, QFile::permissions(built) & kExecutable);
    EXPECT_TRUE(UpdLog().contains(QStringLiteral("tools/Novaup/Novaup"))) << Logs();
    EXPECT_TRUE(UpdLog().contains(QStringLiteral("upd завърши с код 0"))) << Logs();
    // The old updater started the run and the renewed one carried it on.
    const QString firstRun = NovaupLog();
    const qsizetype oldAt = firstRun.indexOf(Sha256Of(oldUpdater));
    const qsizetype renewedAt = firstRun.indexOf(Sha256Of(renewed));
    EXPECT_GE(oldAt, 0) << Logs();
    EXPECT_GT(renewedAt, oldAt) << Logs();
    EXPECT_EQ(ReadFileBytes(app.File(QStringLiteral("pZorvik"))), NewProgram()) << Logs();
    EXPECT_EQ(Restarted(app), QStringLiteral("new --unattended --assume-online"));
    EXPECT_TRUE(ColumnExists(QStringLiteral("WHITE_RECIPES"), QStringLiteral("UPGRADED")));

    // The next version, fetched by the renewed updater; the updater itself has nothing new now.
    const TAppVersion after(next.fMajor, uint16_t(next.fMinor + 1));
    ServeUpdater({});
    ServeProduct(after, "SECOND_UPGRADE", Program("after"), QStringLiteral("01/07/2024"));
    for (const char* left : {"logs/Filora.log", "logs/upd.log", "restarted.txt"})
        QFile::remove(app.File(QString::fromLatin1(left)));
    current = next;
    next = after;
    ended = -1;
    RunUpdate();
    ASSERT_EQ(ended, kUpdateExitCode) << Logs();
    WaitForFilora(app);

    const QString secondRun = NovaupLog().mid(firstRun.size());
    EXPECT_TRUE(secondRun.contains(Sha256Of(renewed))) << Logs();
    EXPECT_FALSE(secondRun.contains(Sha256Of(oldUpdater))) << Logs();
    EXPECT_FALSE(QFileInfo::exists(app.File(QStringLiteral("logs/upd.log")))) << Logs();
    EXPECT_EQ(ReadFileBytes(updater), renewed);
    EXPECT_EQ(QFile::permissions(updater) & kExecutable, QFile::permissions(built) & kExecutable);

    EXPECT_TRUE(FiloraLog(app).contains(QStringLiteral("Filora завърши с код 0"))) << Logs();
    EXPECT_EQ(ReadFileBytes(app.File(QStringLiteral("pZorvik"))), Program("after"));
    EXPECT_EQ(ReadFileBytes(app.File(QStringLiteral("backup/pZorvik"))), NewProgram());
    EXPECT_EQ(Restarted(app), QStringLiteral("after --unattended --assume-online"));
    EXPECT_TRUE(ColumnExists(QStringLiteral("WHITE_RECIPES"), QStringLiteral("SECOND_UPGRADE")));
    EXPECT_EQ(VersionValue(QStringLiteral("ProgramVersion")), after.ToString());
    EXPECT_EQ(Prescriptions(), 3);
}

TEST_F(UpdateFromTheHost, AProgramFileBrokenOffTwiceInstallsNothing)
{
    // Every transfer of the program file breaks in the middle: the first attempt, its resumptions and the retry.
    sim.Control(R"({"faults": {"update": {"malformed": "cut", "path": "novaup/Zorvik-P/pZorvik"}}})");
    RunUpdate();

    EXPECT_EQ(ended, -1) << Logs();
    EXPECT_GE(ProgramRequests(), 2) << Logs();
    EXPECT_TRUE(NovaupLog().contains(QStringLiteral("Не може да се изтегли файл от актуализацията"))) << Logs();
    EXPECT_FALSE(QFileInfo::exists(app.File(QStringLiteral("tools/Novaup/download")))) << Logs();
    EXPECT_EQ(ReadFileBytes(app.File(QStringLiteral("pZorvik"))), kOldProgram);
    EXPECT_FALSE(QFileInfo::exists(app.File(QStringLiteral("backup/pZorvik"))));
    EXPECT_FALSE(QFileInfo::exists(app.File(QStringLiteral("logs/Filora.log"))));
    EXPECT_FALSE(QFileInfo::exists(app.File(QStringLiteral("restarted.txt"))));
    // The database opens again, at the version it had and without the new column.
    EXPECT_EQ(VersionValue(QStringLiteral("ProgramVersion")), current.ToString());
    EXPECT_FALSE(ColumnExists(QStringLiteral("WHITE_RECIPES"), QStringLiteral("UPGRADED")));
    EXPECT_EQ(Prescriptions(), 3);
}

} // namespace
