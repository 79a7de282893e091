// A start that finds no database where an earlier one left signs: the real program, unattended, says so, creates
// nothing and ends with its own exit code; in front of a user the offer puts the earlier database back.
#include "app/DatabaseStart.h"

#include "AppFolder.h"
#include "common/IniFile.h"
#include "db/DatabaseFiles.h"
#include "db/FBConnection.h"
#include "ui/Interaction.h"
#include "ui/MessageBox.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace {

using testsupport::ScopedAppDir;

// One trace an earlier database can leave once its file is gone: a file at a path in the
// application folder, or only the settings' record of the database.
struct MissingCase
{
    const char* name;
    const char* sign; // a file left beside or among the backups; nullptr: only the settings' record
    // Whether the settings' recorded database entry stays in place. When false, the entry is
    // blanked so that the file is the only trace.
    bool keepRecord;
};

class MissingDatabase : public ::testing::TestWithParam<MissingCase>
{
protected:
    // Runs the built program unattended with --quit-after-start, waits up to two minutes, and
    // returns its exit code and its standard error.
    std::pair<int, QString> Run() const
    {
        QProcess process;
        process.setProcessEnvironment(apptest::ProgramEnvironment(app));
        process.start(
            testsupport::BuildAppDir() + QStringLiteral("/pZorvik"),
            {QStringLiteral("--unattended"), apptest::ConnectivityOption(), QStringLiteral("--quit-after-start")});
        EXPECT_TRUE(process.waitForStarted(10000));
        // Two lines of answers are written, then the input is closed, so any further read gets end
        // of input instead of waiting.
        process.write("doctor\nsecret\n");
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(120000));
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
    }
    QString Database() const { return app.File(QStringLiteral("data/ZORVIK_P.FDB")); }

    ScopedAppDir app;
};

// The first run creates the installation and must end with 0. Then the database file is removed
// and the trace left. The second run must end with kExitDatabaseMissing, say so on standard error
// and in logs/Database.log, and leave no .FDB file in data.
TEST_P(MissingDatabase, UnattendedStartExplainsCreatesNothingAndEndsWithItsCode)
{
    const MissingCase& c = GetParam();
    apptest::InstallTools(app);
    {
        const auto [code, err] = Run();
        ASSERT_EQ(code, 0) << err.toStdString();
    }
    ASSERT_TRUE(QFile::remove(Database()));
    if (!c.keepRecord) {
        TIniFile settings(app.File(QStringLiteral("pSettings.ini")));
        settings.WriteString(QStringLiteral("database"), QStringLiteral("recorded"), QString());
        settings.UpdateFile();
    }
    if (c.sign)
        ASSERT_TRUE(testsupport::WriteFileBytes(app.File(QString::fromUtf8(c.sign)), "earlier"));

    const auto [code, err] = Run();
    EXPECT_EQ(code, kExitDatabaseMissing) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("липсва"))) << err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Database()));
    EXPECT_TRUE(QDir(app.File(QStringLiteral("data"))).entryList({QStringLiteral("*.FDB")}).isEmpty());
    const QString log = testsupport::ReadFileText(app.File(QStringLiteral("logs/Database.log")));
    EXPECT_TRUE(log.contains(QStringLiteral("Нова празна база данни не е създадена"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("нищо не е създадено"))) << log.toStdString();
}

// Each instance is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(
    Table, MissingDatabase,
    ::testing::Values(MissingCase{"keptCopy", "data/ZORVIK_P.FDB.before-restore-20261201-101010", false},
                      MissingCase{"backup", "data/backups/ZORVIK_P_daily_20261201-170000.tar.zst", false},
                      MissingCase{"journal", "data/ZORVIK_P.FDB.restore-journal", false},
                      MissingCase{"recordInTheSettings", nullptr, true}),
    [](const auto& info) { return std::string(info.param.name); });

// In process, the database is renamed to a kept-copy name and the connection freed. Unattended,
// CheckInstallationKeepingData returns false and creates nothing. With a queued Yes, it puts back
// a byte-identical database and leaves the copy in place, and the restored file has no read
// permission for group or others.
TEST(DatabaseStart, TheUserMayPutTheKeptCopyBack)
{
    ScopedAppDir app;
    apptest::CreateInstallation(app);
    TFBConnection::InstanceFree();
    const QString db = app.File(QStringLiteral("data/ZORVIK_P.FDB"));
    const QString copy = db + QStringLiteral(".before-restore-20261201-101010");
    ASSERT_TRUE(QFile::rename(db, copy));
    const QByteArray before = testsupport::ReadFileBytes(copy);

    // Nobody answers: nothing is created.
    SetInteraction(TInteraction::ti_Unattended);
    EXPECT_FALSE(CheckInstallationKeepingData());
    EXPECT_FALSE(QFileInfo::exists(db));

    // The user takes the offer: the copy comes back as the database and stays where it was.
    TMessageBox::TakeShownTexts();
    TMessageBox::SetNextAnswer(QMessageBox::Yes);
    EXPECT_TRUE(CheckInstallationKeepingData());
    const QStringList shown = TMessageBox::TakeShownTexts();
    ASSERT_FALSE(shown.isEmpty());
    // The offer names the kept copy it will put back.
    EXPECT_TRUE(shown.first().contains(QStringLiteral("ZORVIK_P.FDB.before-restore-20261201-101010")))
        << shown.first().toStdString();
    EXPECT_EQ(testsupport::ReadFileBytes(db), before);
    EXPECT_EQ(testsupport::ReadFileBytes(copy), before);
    EXPECT_EQ(QFile::permissions(db) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    // Frees the connection opened on the restored database and puts interactive mode back for the
    // tests that follow.
    TFBConnection::InstanceFree();
    SetInteraction(TInteraction::ti_Interactive);
}

} // namespace
