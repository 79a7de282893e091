// The update run in a scratch installation with a real database, the real Schemora and the real Filora. The
// updater itself is a stand-in script (the real one is a wizard for a person): it records that it ran, copies the
// "server's" files into tools/Novaup/download and exits with the code the test chose.

#include "AppFolder.h"
#include "ScopedAppServices.h"
#include "TestSupport.h"
#include "UpdateRunSupport.h"
#include "UserFolders.h"
#include "common/AppServices.h"
#include "common/IniFile.h"
#include "common/InstallPaths.h"
#include "db/FBConnection.h"
#include "db/Sql.h"
#include "services/AppUpdate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

namespace {

using testsupport::ReadFileText;
using testsupport::ScopedAppDir;
using testsupport::ScopedUserFolders;
using testsupport::WriteFileBytes;
using namespace updatetest;

// The script locates itself through $0. Each run appends one line to novaup-calls.txt. When a
// server-files folder exists two levels up, the script copies that folder's contents into
// download. It then exits with the number stored in novaup-exit, or 0 when that file cannot be
// read.
const QByteArray kUpdater =
    "#!/bin/sh\n"
    "here=$(dirname \"$0\")\n"
    "echo run >> \"$here/novaup-calls.txt\"\n"
    "if [ -d \"$here/../../server-files\" ]; then\n"
    "  mkdir -p \"$here/download\" && cp -R \"$here/../../server-files/.\" \"$here/download/\"\n"
    "fi\n"
    "exit $(cat \"$here/novaup-exit\" 2>/dev/null || echo 0)\n";

// Each test gets its own scratch installation. SetUp gives it the old executable program and two
// prescriptions, and records the database's LastUpdateDate. The version info, backup hook and
// update process are reset in both SetUp and TearDown, so no test sees another test's settings.
class UpdateRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // CreateScratchInstallation reports failure as a non-empty message rather than a bool, so
        // the message is streamed into the assertion.
        const QString error = apptest::CreateScratchInstallation(app.Path());
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        ASSERT_TRUE(QDir().mkpath(app.File(QStringLiteral("tools/Novaup"))));
        // Filora is linked from the build folder, not written by the test, so every hand-over
        // starts the built Filora binary.
        ASSERT_TRUE(QFile::link(testsupport::BuildAppDir() + QStringLiteral("/tools/Novaup/Filora"),
                                app.File(QStringLiteral("tools/Novaup/Filora"))));
        // pZorvik starts with kOldProgram's bytes and the owner's execute bit. Several tests
        // compare its content afterwards to tell whether Filora replaced it.
        Put(QStringLiteral("pZorvik"), kOldProgram, true);
        AddPrescriptions(2);
        // This value is captured before any test changes the version table. The "last" mode of a
        // DecisionCase is resolved to it, so it must not be empty.
        lastUpdateDate = VersionValue(QStringLiteral("LastUpdateDate"));
        ASSERT_FALSE(lastUpdateDate.isEmpty());

        SetCurrentVersionInfo(std::nullopt);
        SetUpdateBackupHook({});
        // The callback only stores the exit code, so the hand-over does not end the test process.
        // The program path given is the pZorvik placed above.
        SetUpdateProcess({[this](int code) { ended = code; }, EndedProcessId(), app.File(QStringLiteral("pZorvik"))});
    }

    void TearDown() override
    {
        // ended is set only by a hand-over, and then Filora may still be running against the
        // scratch folder. Waiting lets it finish before the next test starts.
        if (ended >= 0)
            WaitForFilora();
        SetUpdateProcess({});
        SetUpdateBackupHook({});
        SetCurrentVersionInfo(std::nullopt);
        // This releases any connection still held after the test, so the next test starts without
        // an instance. The decision cases check for no instance after each run.
        TFBConnection::InstanceFree();
    }

    // Put writes relative to the application folder. With executable, it adds only the owner's
    // execute bit to the permissions the file already has.
    void Put(const QString& relative, const QByteArray& data, bool executable = false)
    {
        ASSERT_TRUE(WriteFileBytes(app.File(relative), data));
        if (executable)
            QFile::setPermissions(app.File(relative), QFile::permissions(app.File(relative)) | QFile::ExeOwner);
    }

    // The files the update server offers: a full and a patch script that leave different marks.
    void ServerFiles(const QString& folder)
    {
        // The full script and the patch script create tables with different names. TableExists on
        // FULL_MARK or PATCH_MARK therefore shows which script Schemora ran.
        Put(folder + QStringLiteral("/tools/Schemora.sql"), "CREATE TABLE FULL_MARK (X INTEGER);\n");
        Put(folder + QStringLiteral("/tools/patch/Schemora.sql"), "CREATE TABLE PATCH_MARK (X INTEGER);\n");
        Put(folder + QStringLiteral("/reports/new.txt"), "new");
    }

    void InstallUpdater(int exitCode)
    {
        // The script reads novaup-exit each time it runs, so the exit code chosen here is the one
        // the run sees.
        Put(QStringLiteral("tools/Novaup/Novaup"), kUpdater, true);
        Put(QStringLiteral("tools/Novaup/novaup-exit"), QByteArray::number(exitCode));
    }

    int UpdaterRuns() const
    {
        // The script appends one line per run, so counting newlines gives the number of times the
        // updater ran.
        return int(ReadFileText(app.File(QStringLiteral("tools/Novaup/novaup-calls.txt"))).count(u'\n'));
    }

    QString UpdateLog() const { return ReadFileText(app.File(QStringLiteral("logs/Update.log"))); }
    QString FiloraLog() const { return updatetest::FiloraLog(app); }
    void WaitForFilora() const { updatetest::WaitForFilora(app); }

    ScopedAppDir app;
    QString lastUpdateDate;
    // -1 means no hand-over happened. Otherwise it holds the code passed to the process-end
    // callback, which is kUpdateExitCode when the run hands over to Filora.
    int ended = -1;
};

// One row of the decision table. The inputs are the database version, the server's last known
// version, whether the run is automatic, the local info file, whether the download is ready, and
// the updater's exit code. The rest are the steps the run is expected to take.
struct DecisionCase
{
    const char* name;
    const char* db;
    const char* server; // the last check's newVersion; nullptr: no information
    bool automatic;
    const char* local;  // tools/Novaup/Zorvik-P.inf; nullptr: none
    bool downloadReady; // the download folder holds the files before the run
    int updaterExit;
    bool updaterRuns;
    const char* script; // "FULL_MARK", "PATCH_MARK"; nullptr: Schemora does not run
    const char* mode;   // Schemora's second argument; "last" for the database's LastUpdateDate
    bool handsOver;     // Filora started and the process ended with 15
};

class UpdateRunDecision : public UpdateRun, public ::testing::WithParamInterface<DecisionCase>
{
};

TEST_P(UpdateRunDecision, TakesTheSteps)
{
    const DecisionCase& c = GetParam();
    // The version table gets the case's version. A leading P marks a patch database, as in P2.05.
    SetDbVersion(QString::fromLatin1(c.db));
    if (c.server)
        SetCurrentVersionInfo(TVersionInfo{QString::fromLatin1(c.server), QStringLiteral("01/06/2024")});
    if (c.local)
        Put(QStringLiteral("tools/Novaup/Zorvik-P.inf"), QByteArray("[update]\nnewversion=") + c.local + "\n");
    // With downloadReady, the files are already in download. Otherwise they wait in server-files,
    // and only a running updater copies them in, so a skipped updater would leave download empty.
    ServerFiles(c.downloadReady ? QStringLiteral("tools/Novaup/download") : QStringLiteral("server-files"));
    InstallUpdater(c.updaterExit);

    DoRunAppUpdate(c.automatic);

    // However the run ends, it must leave no database connection open.
    EXPECT_FALSE(TFBConnection::HasInstance());
    EXPECT_EQ(UpdaterRuns(), c.updaterRuns ? 1 : 0);
    EXPECT_EQ(TableExists(QStringLiteral("FULL_MARK")), c.script && QByteArray(c.script) == "FULL_MARK");
    EXPECT_EQ(TableExists(QStringLiteral("PATCH_MARK")), c.script && QByteArray(c.script) == "PATCH_MARK");
    if (c.mode) {
        // "last" stands for the LastUpdateDate recorded in SetUp. For
        // PatchDatabaseTakesThePatchScript, the log must instead contain the mode text followed by
        // "P2.05)".
        const QString mode = QByteArray(c.mode) == "last" ? lastUpdateDate : QString::fromLatin1(c.mode);
        EXPECT_TRUE(UpdateLog().contains(QStringLiteral("обновяване от %1)").arg(mode))) << UpdateLog().toStdString();
    }
    // A hand-over shows as the callback receiving kUpdateExitCode. AFailingUpdaterStops, whose
    // updater exits with 3, keeps -1.
    EXPECT_EQ(ended, c.handsOver ? kUpdateExitCode : -1);
    if (c.handsOver)
        WaitForFilora();
    EXPECT_EQ(FiloraLog().contains(QStringLiteral("Filora завърши с код 0")), c.handsOver) << FiloraLog().toStdString();
    // Both prescriptions from SetUp survive every path, whether or not a script ran.
    EXPECT_EQ(Prescriptions(), 2);
}

// Worked cases. In PatchDatabaseTakesThePatchScript, P2.05 matches server 2.05, so the patch
// script runs. In PatchDatabaseBehindTheServerIsNotUpgraded, P2.03 is behind 2.05, so no script
// runs. In AutomaticWithALocalFileNotOlderSkipsTheUpdater, the local file's 2.05 is not older than
// database 2.03, so the updater is skipped and the ready download is used.
// ByTheUserTheUpdaterAlwaysRuns has the same files but is not automatic, so the updater runs
// anyway.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateRunDecision,
    ::testing::Values(DecisionCase{"PatchDatabaseTakesThePatchScript", "P2.05", "2.05", false, nullptr, false, 0, true,
                                   "PATCH_MARK", "P2.05", true},
                      DecisionCase{"OlderDatabaseTakesTheFullScript", "2.03", "2.05", false, nullptr, false, 0, true,
                                   "FULL_MARK", "last", true},
                      DecisionCase{"CurrentDatabaseIsNotUpgraded", "2.05", "2.05", false, nullptr, false, 0, true,
                                   nullptr, nullptr, true},
                      DecisionCase{"PatchDatabaseBehindTheServerIsNotUpgraded", "P2.03", "2.05", false, nullptr, false,
                                   0, true, nullptr, nullptr, true},
                      DecisionCase{"WithoutServerInformationTheDatabaseIsUpgraded", "2.03", nullptr, false, nullptr,
                                   false, 0, true, "FULL_MARK", "last", true},
                      DecisionCase{"AutomaticWithoutLocalFileRunsTheUpdater", "2.03", nullptr, true, nullptr, false, 0,
                                   true, "FULL_MARK", "last", true},
                      DecisionCase{"AutomaticWithALocalFileNotOlderSkipsTheUpdater", "2.03", nullptr, true, "2.05",
                                   true, 0, false, "FULL_MARK", "last", true},
                      DecisionCase{"AutomaticWithAnOlderLocalFileRunsTheUpdater", "2.05", nullptr, true, "2.03", false,
                                   0, true, "FULL_MARK", "last", true},
                      DecisionCase{"ByTheUserTheUpdaterAlwaysRuns", "2.03", nullptr, false, "2.05", true, 0, true,
                                   "FULL_MARK", "last", true},
                      DecisionCase{"AFailingUpdaterStops", "2.03", "2.05", false, nullptr, false, 3, true, nullptr,
                                   nullptr, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateRun, AnUpdaterThatLeavesNoDownloadFolderStops)
{
    // No server-files folder exists, so the script copies nothing and download is never created.
    // The log then names the missing download folder.
    InstallUpdater(0); // no server-files: nothing is downloaded
    DoRunAppUpdate(false);
    EXPECT_EQ(UpdaterRuns(), 1);
    EXPECT_EQ(ended, -1);
    EXPECT_TRUE(UpdateLog().contains(QStringLiteral("tools/Novaup/download")));
    EXPECT_EQ(Prescriptions(), 2); // the next access connects anew
}

TEST_F(UpdateRun, AMissingUpdaterStops)
{
    // Nothing was put at tools/Novaup/Novaup, so the run has no updater to start and stops without
    // a hand-over.
    DoRunAppUpdate(false);
    EXPECT_EQ(ended, -1);
    EXPECT_EQ(Prescriptions(), 2);
}

TEST_F(UpdateRun, AFailingScriptStopsBeforeTheFilesAreTouched)
{
    // The script cannot be parsed, so Schemora fails. The new pZorvik waiting in the download must
    // then stay where it is.
    Put(QStringLiteral("tools/Novaup/download/tools/Schemora.sql"), "CREATE TABLE ;\n");
    Put(QStringLiteral("tools/Novaup/download/pZorvik"), kNewProgram, true);
    // The local info file lets the automatic run skip the updater and go straight to the prepared
    // download.
    Put(QStringLiteral("tools/Novaup/Zorvik-P.inf"), "[update]\nnewversion=2.05\n");
    DoRunAppUpdate(true);
    EXPECT_EQ(ended, -1);
    EXPECT_TRUE(UpdateLog().contains(QStringLiteral("Schemora завърши с код")));
    // The absence of Filora's log shows that Filora was never started.
    EXPECT_FALSE(QFileInfo::exists(app.File(QStringLiteral("logs/Filora.log"))));
    EXPECT_EQ(ReadFileText(app.File(QStringLiteral("pZorvik"))), QString::fromUtf8(kOldProgram));
}

TEST_F(UpdateRun, ALeftOverScriptIsUsedOnceWhenTheDownloadHasNone)
{
    // This leftover script sits directly in tools/Novaup, and the download brings no
    // tools/Schemora.sql of its own, so the run falls back to it.
    Put(QStringLiteral("tools/Novaup/Schemora.sql"), "CREATE TABLE LEFT_MARK (X INTEGER);\n");
    Put(QStringLiteral("tools/Novaup/download/reports/new.txt"), "new");
    Put(QStringLiteral("tools/Novaup/Zorvik-P.inf"), "[update]\nnewversion=2.05\n");
    DoRunAppUpdate(true);
    EXPECT_EQ(ended, kUpdateExitCode);
    EXPECT_TRUE(TableExists(QStringLiteral("LEFT_MARK")));
    // The leftover is deleted after use, so a later run cannot apply it a second time.
    EXPECT_FALSE(QFileInfo::exists(app.File(QStringLiteral("tools/Novaup/Schemora.sql"))));
}

// A database tool that arrives with the update (no executable bits, as every download) is put in place runnable.
TEST_F(UpdateRun, ADownloadedSchemoraIsPutInPlaceRunnable)
{
    // With the installed Schemora removed, only the downloaded one can run the script.
    ASSERT_TRUE(QFile::remove(app.File(QStringLiteral("Schemora"))));
    const QString downloaded = app.File(QStringLiteral("tools/Novaup/download/Schemora"));
    ASSERT_TRUE(QDir().mkpath(app.File(QStringLiteral("tools/Novaup/download"))));
    ASSERT_TRUE(QFile::copy(testsupport::BuildAppDir() + QStringLiteral("/Schemora"), downloaded));
    // Read and write for the owner only, with no execute bit, so the run itself must make it
    // executable.
    ASSERT_TRUE(QFile::setPermissions(downloaded, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    // This file at the tool's other location must be gone after the run (checked below).
    Put(QStringLiteral("tools/Schemora"), "the former place", true);
    ServerFiles(QStringLiteral("tools/Novaup/download"));
    Put(QStringLiteral("tools/Novaup/Zorvik-P.inf"), "[update]\nnewversion=2.05\n");

    DoRunAppUpdate(true);

    EXPECT_EQ(ended, kUpdateExitCode) << UpdateLog().toStdString();
    EXPECT_TRUE(QFileInfo(app.File(QStringLiteral("Schemora"))).isExecutable());
    EXPECT_TRUE(TableExists(QStringLiteral("FULL_MARK")));
    EXPECT_FALSE(QFileInfo::exists(app.File(QStringLiteral("tools/Schemora"))));
    EXPECT_EQ(Prescriptions(), 2);
}

TEST_F(UpdateRun, ADatabaseWithoutTheVersionTableIsUpgraded)
{
    // Dropping INI leaves the database without its version table. The run then takes the full
    // script, and afterwards the table again holds ProgramName Zorvik-P.
    ExecQuery(QStringLiteral("DROP TABLE INI"));
    ServerFiles(QStringLiteral("tools/Novaup/download"));
    Put(QStringLiteral("tools/Novaup/Zorvik-P.inf"), "[update]\nnewversion=2.05\n");
    DoRunAppUpdate(true);
    EXPECT_EQ(ended, kUpdateExitCode);
    EXPECT_TRUE(TableExists(QStringLiteral("FULL_MARK")));
    EXPECT_EQ(VersionValue(QStringLiteral("ProgramName")), QStringLiteral("Zorvik-P"));
    EXPECT_EQ(Prescriptions(), 2);
}

// libraryPresent puts the backup library file in place. hookAnswer is what the backup hook
// returns. hookCalled and continues are the expected outcomes.
struct BackupCase
{
    const char* name;
    bool libraryPresent;
    bool hookAnswer;
    bool hookCalled;
    bool continues;
};

class UpdateRunBackup : public UpdateRun, public ::testing::WithParamInterface<BackupCase>
{
};

TEST_P(UpdateRunBackup, ComesBeforeAFullUpgrade)
{
    const BackupCase& c = GetParam();
    // The hook is consulted only when this file exists: WithoutTheLibraryNoBackup leaves it out
    // and expects no call.
    if (c.libraryPresent)
        Put(QStringLiteral("system/libpArkivo.so"), "library");
    QString backedUp;
    // The hook records the database path it was given. Its answer decides whether the full upgrade
    // goes on: FailedBackupStops answers false and expects neither FULL_MARK nor a hand-over.
    SetUpdateBackupHook([&](const QString& database) {
        backedUp = database;
        return c.hookAnswer;
    });
    ServerFiles(QStringLiteral("tools/Novaup/download"));
    Put(QStringLiteral("tools/Novaup/Zorvik-P.inf"), "[update]\nnewversion=2.05\n");

    DoRunAppUpdate(true);

    // The backups folder is created in every case, even when no backup is attempted.
    EXPECT_TRUE(QFileInfo(app.File(QStringLiteral("data/backups"))).isDir());
    EXPECT_EQ(backedUp.isEmpty(), !c.hookCalled);
    if (c.hookCalled) {
        // Comparing QFileInfo objects lets different spellings of the same database path compare
        // equal.
        EXPECT_EQ(QFileInfo(backedUp), QFileInfo(app.File(QStringLiteral("data/ZORVIK_P.FDB"))));
    }
    EXPECT_EQ(TableExists(QStringLiteral("FULL_MARK")), c.continues);
    EXPECT_EQ(ended, c.continues ? kUpdateExitCode : -1);
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateRunBackup,
                         ::testing::Values(BackupCase{"WithoutTheLibraryNoBackup", false, false, false, true},
                                           BackupCase{"BackupMade", true, true, true, true},
                                           BackupCase{"FailedBackupStops", true, false, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The real ending: the process itself is gone with exit code 15 once Filora has been started (which then waits for
// exactly that process).
class UpdateRunDeathTest : public UpdateRun
{
};

TEST_F(UpdateRunDeathTest, TheProcessEndsWithExitCode15)
{
    // In threadsafe style, the child re-executes the test binary and runs only this test, which
    // avoids forking a process that already has threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With no callback, the run's own exit is not intercepted, so the process really ends.
    SetUpdateProcess({{}, 0, app.File(QStringLiteral("pZorvik"))});
    Put(QStringLiteral("tools/Novaup/download/reports/new.txt"), "new");
    Put(QStringLiteral("tools/Novaup/Zorvik-P.inf"), "[update]\nnewversion=2.05\n");
    // Database and server are both 2.05 and the download holds only a report, so no script runs
    // before the hand-over.
    SetDbVersion(QStringLiteral("2.05"));
    SetCurrentVersionInfo(TVersionInfo{QStringLiteral("2.05"), {}});
    // The empty pattern accepts any stderr output; only the exit code is checked.
    EXPECT_EXIT(DoRunAppUpdate(true), ::testing::ExitedWithCode(kUpdateExitCode), "");
}

TEST(FiloraArguments, EndWithTrueAndNameTheFolders)
{
    // The argument order is the process id, the application folder with a trailing slash added,
    // the download folder, "batch", the program, the backup folder, "-1" and "True". Here
    // "/opt/zorvik" becomes "/opt/zorvik/".
    EXPECT_EQ(FiloraArguments(4711, QStringLiteral("/opt/zorvik"), QStringLiteral("/opt/zorvik/pZorvik")),
              testsupport::Utf8List({"4711", "/opt/zorvik/", "/opt/zorvik/tools/Novaup/download/", "batch",
                                     "/opt/zorvik/pZorvik", "/opt/zorvik/backup/", "-1", "True"}));
    // How the program ran follows, for the program Filora starts again.
    EXPECT_EQ(FiloraArguments(4711, QStringLiteral("/opt/zorvik/"), QStringLiteral("/opt/zorvik/pZorvik"),
                              {QStringLiteral("--unattended"), QStringLiteral("--assume-online")})
                  .mid(7),
              testsupport::Utf8List({"True", "--unattended", "--assume-online"}));
}

// ---------------------------------------------------------------------------------------------------------------
// The whole way: files on disk announce the update, so the updater is not asked; Schemora upgrades the database
// and Filora replaces the program after the process has "ended".

class UpdateEndToEnd : public UpdateRun
{
protected:
    // The download carries a new program, a script that adds a column with a default, its own info
    // file and a new report. The installed old report lets the backup and the rollback be checked.
    void PrepareDownload()
    {
        Put(QStringLiteral("tools/Novaup/download/pZorvik"), kNewProgram, true);
        Put(QStringLiteral("tools/Novaup/download/tools/Schemora.sql"),
            "ALTER TABLE WHITE_RECIPES ADD UPGRADED INTEGER DEFAULT 7;\n");
        Put(QStringLiteral("tools/Novaup/download/tools/Novaup/Zorvik-P.inf"), "[update]\nnewversion=2.05\n");
        Put(QStringLiteral("tools/Novaup/download/reports/Report.html"), "new report");
        Put(QStringLiteral("reports/Report.html"), "old report");
    }
    QString Restarted() const { return updatetest::Restarted(app); }
};

TEST_F(UpdateEndToEnd, UpgradesTheDatabaseAndReplacesTheProgram)
{
    PrepareDownload();
    DoRunAppUpdate(true);
    // ASSERT rather than EXPECT, because waiting for Filora only makes sense after a hand-over.
    ASSERT_EQ(ended, kUpdateExitCode);
    WaitForFilora();

    EXPECT_TRUE(FiloraLog().contains(QStringLiteral("Filora завърши с код 0"))) << FiloraLog().toStdString();
    EXPECT_EQ(ReadFileText(app.File(QStringLiteral("pZorvik"))), QString::fromUtf8(kNewProgram));
    EXPECT_TRUE(QFileInfo(app.File(QStringLiteral("pZorvik"))).isExecutable());
    // The replaced files keep their relative paths under backup/, as pZorvik and
    // reports/Report.html show.
    EXPECT_EQ(ReadFileText(app.File(QStringLiteral("backup/pZorvik"))), QString::fromUtf8(kOldProgram));
    EXPECT_EQ(ReadFileText(app.File(QStringLiteral("reports/Report.html"))), QStringLiteral("new report"));
    EXPECT_EQ(ReadFileText(app.File(QStringLiteral("backup/reports/Report.html"))), QStringLiteral("old report"));
    // After a successful replacement, the download folder is removed.
    EXPECT_FALSE(QFileInfo::exists(app.File(QStringLiteral("tools/Novaup/download"))));
    EXPECT_EQ(Restarted(), QStringLiteral("new"));
    // The schema is upgraded and the prescriptions are still there.
    EXPECT_TRUE(ColumnExists(QStringLiteral("WHITE_RECIPES"), QStringLiteral("UPGRADED")));
    EXPECT_EQ(Prescriptions(), 2);
}

TEST_F(UpdateEndToEnd, ARefusedFileLeavesEveryProgramFileAsItWas)
{
    PrepareDownload();
    // A link inside the update that would write outside the application folder.
    ASSERT_TRUE(QFile::link(QStringLiteral("/tmp"), app.File(QStringLiteral("tools/Novaup/download/reports/out"))));
    DoRunAppUpdate(true);
    ASSERT_EQ(ended, kUpdateExitCode);
    WaitForFilora();

    EXPECT_TRUE(FiloraLog().contains(QStringLiteral("Filora завърши с код 3"))) << FiloraLog().toStdString();
    EXPECT_EQ(ReadFileText(app.File(QStringLiteral("pZorvik"))), QString::fromUtf8(kOldProgram));
    EXPECT_EQ(ReadFileText(app.File(QStringLiteral("reports/Report.html"))), QStringLiteral("old report"));
    EXPECT_FALSE(QFileInfo::exists(app.File(QStringLiteral("backup/pZorvik"))));
    EXPECT_EQ(ReadFileText(app.File(QStringLiteral("tools/Novaup/download/pZorvik"))), QString::fromUtf8(kNewProgram));
    EXPECT_FALSE(QFileInfo::exists(app.File(QStringLiteral("restarted.txt"))));
    EXPECT_EQ(Prescriptions(), 2);
}

// A packaged installation: the package system brings new versions, so the run started by the user only tells how,
// and the start of a newer version upgrades the database with the script the package ships.
struct TRecordedMessages : IAppServices
{
    void ShowMessage(const QString& text) override { shown.append(text); }
    QStringList shown;
};

class PackagedUpdateRun : public UpdateRun
{
protected:
    void SetUp() override
    {
        UpdateRun::SetUp();
        // The marker file at kPackagedMarker makes the installation count as packaged. Only its
        // presence matters, as its content is empty.
        Put(QString::fromLatin1(kPackagedMarker), "");
        ASSERT_TRUE(PrepareUserFolders());
        // The scratch database stays where it is: the user's settings name it.
        TIniFile settings(SettingsFile());
        settings.WriteString(QStringLiteral("database"), QStringLiteral("location"),
                             app.File(QStringLiteral("data/ZORVIK_P.FDB")));
        settings.UpdateFile();
        // Server files and an updater that exits with 0 are present, so the tests show that a
        // packaged run leaves them unused (UpdaterRuns is 0).
        ServerFiles(QStringLiteral("server-files"));
        InstallUpdater(0);
    }

    QString PackagedLog() const { return ReadFileText(LogFile(QStringLiteral("Update.log"))); }

    // User folders live under home/ inside the scratch folder, so SettingsFile and LogFile resolve
    // there.
    ScopedUserFolders user{app.File(QStringLiteral("home/"))};
    TRecordedMessages messages;
    // services is declared after messages because it is built with a reference to it, and members
    // are constructed in declaration order.
    testsupport::TScopedAppServices services{messages};
};

TEST_F(PackagedUpdateRun, TheUserIsToldToUpdateThroughThePackageSystem)
{
    // Even with a newer server version known, the run by the user only shows the message.
    SetCurrentVersionInfo(TVersionInfo{QStringLiteral("2.05"), QStringLiteral("01/06/2024")});

    DoRunAppUpdate(false);

    // Exactly one message, the packaged text, is shown.
    EXPECT_EQ(messages.shown, QStringList{kPackagedUpdateText});
    EXPECT_EQ(UpdaterRuns(), 0);
    EXPECT_EQ(ended, -1);
    EXPECT_FALSE(TableExists(QStringLiteral("FULL_MARK")));
    // No backup folder is created, which shows that no replacement was prepared.
    EXPECT_FALSE(QFileInfo::exists(app.File(QStringLiteral("backup"))));
}

// A PackagedCase gives the database version and the script shipped with the package. It expects
// whether a backup was made and which mark the script leaves.
struct PackagedCase
{
    const char* name;
    const char* db;
    const char* shippedScript; // the package's script, relative to the application folder; nullptr: none
    bool backedUp;
    const char* mark; // the table the script creates; nullptr: Schemora does not run
};

class PackagedUpgrade : public PackagedUpdateRun, public ::testing::WithParamInterface<PackagedCase>
{
};

TEST_P(PackagedUpgrade, UpgradesWithTheShippedScriptAndGoesOn)
{
    const PackagedCase& c = GetParam();
    SetDbVersion(QString::fromLatin1(c.db));
    Put(QStringLiteral("system/libpArkivo.so"), "library");
    bool backedUp = false;
    // The hook sets the flag and returns true, so any backup attempt succeeds and the upgrade can
    // go on.
    SetUpdateBackupHook([&](const QString&) { return backedUp = true; });
    if (c.shippedScript)
        Put(QString::fromLatin1(c.shippedScript),
            QByteArray("CREATE TABLE ") + (c.mark ? c.mark : "NO_MARK") + " (X INTEGER);\n");

    DoRunAppUpdate(true);

    EXPECT_EQ(UpdaterRuns(), 0);
    EXPECT_EQ(ended, -1); // no hand-over: the program goes on
    EXPECT_EQ(backedUp, c.backedUp);
    EXPECT_EQ(TableExists(QStringLiteral("FULL_MARK")), c.mark && QByteArray(c.mark) == "FULL_MARK");
    EXPECT_EQ(TableExists(QStringLiteral("PATCH_MARK")), c.mark && QByteArray(c.mark) == "PATCH_MARK");
    if (!c.mark)
        EXPECT_TRUE(PackagedLog().contains(QStringLiteral("Обновяването спря"))) << PackagedLog().toStdString();
    // A packaged run logs through LogFile in the user folders, never into the application's logs
    // folder.
    EXPECT_FALSE(QFileInfo::exists(app.File(QStringLiteral("logs/Update.log"))));
    EXPECT_EQ(Prescriptions(), 2);
}

// Only the full upgrade of 2.03 is preceded by a backup. The patch database P2.05 is upgraded
// without one, and the missing script still triggers a backup before the run stops.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackagedUpgrade,
    ::testing::Values(PackagedCase{"OlderDatabaseAfterABackup", "2.03", "tools/Schemora.sql", true, "FULL_MARK"},
                      PackagedCase{"PatchDatabaseWithThePatchScript", "P2.05", "tools/patch/Schemora.sql", false,
                                   "PATCH_MARK"},
                      PackagedCase{"WithoutAShippedScriptItStops", "2.03", nullptr, true, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
