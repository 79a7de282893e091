// The whole update as the program runs it, against the maker's update host (the simulator, real TLS): the version
// check, the real updater unattended (both its phases over HTTPS), Schemora with the shipped script and Filora
// replacing the program and restarting it. Only the end of this process is recorded instead of happening.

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

// Large enough that a transfer broken in the middle has delivered a good part of it.
QByteArray NewProgram()
{
    QByteArray data = kNewProgram;
    while (data.size() < 600 * 1024)
        data += "# the new version of the program, padded to a realistic size\n";
    return data;
}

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
        ASSERT_EQ(MakerTool({QStringLiteral("--generate-key"), keys.path()}), 0);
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
        const QString root = served.path() + QStringLiteral("/novaup/");
        const QByteArray script = "ALTER TABLE WHITE_RECIPES ADD UPGRADED INTEGER DEFAULT 7;\n"
                                  "UPDATE INI SET INI_VALUE = '" +
                                  next.ToString().toLatin1() +
                                  "' WHERE INI_SECTION = 'Version' AND INI_KEY = 'ProgramVersion';\n";
        ASSERT_TRUE(WriteFileBytes(root + QStringLiteral("Novaup.inf"), "[update]\r\ndate=01/01/1970\r\n"));
        ASSERT_TRUE(WriteFileBytes(root + QStringLiteral("Zorvik-P/tools/Schemora.sql"), script));
        ASSERT_TRUE(WriteFileBytes(root + QStringLiteral("Zorvik-P/pZorvik"), NewProgram()));
        const QByteArray control =
            "[update]\r\nnewversion=" + next.ToString().toLatin1() +
            "\r\nnewdate=01/06/2024\r\n"
            "localINFversion={ProgramLocalAppPath}\\tools\\Novaup\\download\\tools\\Novaup\\Zorvik-P.inf\r\n"
            "downloaddir={ProgramLocalAppPath}\\tools\\Novaup\\download\r\n"
            "[files]\r\ncount=2\r\n"
            "[file1]\r\nurl={URL}/tools/Schemora.sql\r\ntargetsubdir=tools\r\nchecksum=" +
            QCryptographicHash::hash(script, QCryptographicHash::Sha256).toHex() +
            "\r\n[file2]\r\nurl={URL}/pZorvik\r\nchecksum=" +
            QCryptographicHash::hash(NewProgram(), QCryptographicHash::Sha256).toHex() + "\r\n";
        ASSERT_TRUE(WriteFileBytes(root + QStringLiteral("Zorvik-P.inf"), control));
        for (const char* name : {"Novaup.inf", "Zorvik-P.inf"}) {
            const QString file = root + QString::fromLatin1(name);
            ASSERT_EQ(
                QProcess::execute(QStringLiteral("openssl"),
                                  {QStringLiteral("pkeyutl"), QStringLiteral("-sign"), QStringLiteral("-rawin"),
                                   QStringLiteral("-inkey"), keys.filePath(QStringLiteral("maker-private.pem")),
                                   QStringLiteral("-in"), file, QStringLiteral("-out"), file + QStringLiteral(".sig")}),
                0);
        }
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
    std::string Logs() const
    {
        return (UpdateLog() + QStringLiteral("\n--- Novaup\n") + NovaupLog() + QStringLiteral("\n--- Filora\n") +
                FiloraLog(app))
            .toStdString();
    }

    // The maker's tool; its first line of output goes to keys/line.
    int MakerTool(const QStringList& args)
    {
        QProcess tool;
        tool.start(QStringLiteral("python3"),
                   QStringList{qEnvironmentVariable("ZORVIK_SOURCE_DIR") + QStringLiteral("/scripts/make-update.py")} +
                       args);
        tool.waitForFinished(60000);
        WriteFileBytes(keys.filePath(QStringLiteral("line")), tool.readAllStandardOutput());
        return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    }

    QTemporaryDir keys{testsupport::TestTempRoot() + QStringLiteral("/keys-XXXXXX")};
    QTemporaryDir served{testsupport::TestTempRoot() + QStringLiteral("/served-XXXXXX")};
    testsupport::TSimulator sim{{QStringLiteral("--update-dir"), served.path()}};
    ScopedAppDir app;
    TAppVersion current, next;
    int ended = -1;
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
    EXPECT_EQ(Restarted(app), QStringLiteral("new"));
    // The copy of the control file the updater left tells the next start which version the files are.
    EXPECT_TRUE(ReadFileText(app.File(QStringLiteral("tools/Novaup/Zorvik-P.inf")))
                    .contains(QStringLiteral("newversion=") + next.ToString()));
    EXPECT_FALSE(QFileInfo::exists(app.File(QStringLiteral("tools/Novaup/download"))));

    EXPECT_TRUE(ColumnExists(QStringLiteral("WHITE_RECIPES"), QStringLiteral("UPGRADED")));
    EXPECT_EQ(VersionValue(QStringLiteral("ProgramVersion")), next.ToString());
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
