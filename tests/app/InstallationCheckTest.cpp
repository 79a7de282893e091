/*
 * Tests CheckForSetupInstallation against prepared application folders: creating a database in an
 * empty folder, running the automatic update for older or foreign databases, taking over a shipped
 * replacement database, failing on an unreadable file, and registering the installation. Each test
 * gets a fresh fixture. SetUp points the configuration folders into that test's own folder before
 * anything runs. TUpdateCounter receives the update calls, so the tests can count them. TearDown
 * frees the connection instance so that the next test opens its own database.
 */
#include "db/InstallationCheck.h"

#include "AppFolder.h"
#include "ScopedAppServices.h"
#include "common/Registry.h"
#include "db/FBConnection.h"
#include "db/Sql.h"

#include <QFileInfo>

namespace {

using testsupport::ScopedAppDir;

// The application's update run, counted.
struct TUpdateCounter : IAppServices
{
    // Records each call and its flag. The tests use these to assert whether the check asked for an
    // update and whether it asked for an automatic one.
    void RunAppUpdate(bool automatic) override
    {
        ++runs;
        lastAutomatic = automatic;
    }
    int runs = 0;
    bool lastAutomatic = false;
};

// Every test gets its own application folder, its own configuration folders (for the installation
// registration) and an update hook that counts its calls.
class InstallationCheck : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both XDG variables point inside the test folder, so the installation registration is
        // read and written there rather than in the user's real configuration.
        const QString config = app.File(QStringLiteral("config"));
        qputenv("XDG_CONFIG_DIRS", (config + QStringLiteral("/machine")).toUtf8());
        qputenv("XDG_CONFIG_HOME", (config + QStringLiteral("/user")).toUtf8());
    }
    void TearDown() override { TFBConnection::InstanceFree(); }

    QString Database() const { return app.File(QStringLiteral("data/ZORVIK_P.FDB")); }
    QString Replacement() const { return app.File(QStringLiteral("data/ZORVIK_P_NEW.FDB")); }

    ScopedAppDir app;
    TUpdateCounter updates;
    // Declared after updates, so it is destroyed first. It takes updates by reference, and that
    // object must outlive it.
    testsupport::TScopedAppServices services{updates};
};

TEST_F(InstallationCheck, CleanFolderGetsANewDatabaseWithTheSchema)
{
    apptest::InstallTools(app);
    CheckForSetupInstallation();

    ASSERT_TRUE(QFileInfo::exists(Database()));
    EXPECT_FALSE(QFileInfo::exists(Replacement()));
    // A database that was just created needs no update run.
    EXPECT_EQ(updates.runs, 0);
    // The tool ran with "Initial": the schema is there and marked as this program's.
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT COUNT(*) FROM ACCOUNT"), std::nullopt, false).toInt(), 0);
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT INI_VALUE FROM INI WHERE INI_SECTION = 'Version' AND "
                                            "INI_KEY = 'ProgramName'"),
                             std::nullopt, false)
                  .toString(),
              QStringLiteral("Zorvik-P"));
}

// Without installed tools the database file is still created, but no ACCOUNT relation exists.
// ReadQueryValue then yields an empty QVariant because no row matches.
TEST_F(InstallationCheck, WithoutScriptTheNewDatabaseStaysEmpty)
{
    CheckForSetupInstallation();
    ASSERT_TRUE(QFileInfo::exists(Database()));
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'ACCOUNT'"),
                             std::nullopt, false),
              QVariant());
}

struct VersionCase
{
    const char* name;
    bool withIni;
    const char* programName; // nullptr: no ProgramName row
    const char* version;
    // Whether CheckForSetupInstallation is expected to call RunAppUpdate exactly once.
    bool updateRuns;
};

class InstallationCheckVersions : public InstallationCheck, public ::testing::WithParamInterface<VersionCase>
{
};

// The program is at 2.03.
TEST_P(InstallationCheckVersions, RunsTheUpdateWhenTheDatabaseIsOlder)
{
    const VersionCase& c = GetParam();
    apptest::MakeDatabase(Database(), c.withIni, c.programName ? QString::fromUtf8(c.programName) : QString(),
                          QString::fromUtf8(c.version));
    // Going by the table with the program at 2.03: 1.50 updates and 2.03 does not. P2.03 updates
    // but P2.05 does not, so a P prefix triggers the update only when it is not newer. A missing
    // INI table, a missing ProgramName row or a different name (compared case-sensitively) also
    // updates.
    CheckForSetupInstallation();
    EXPECT_EQ(updates.runs, c.updateRuns ? 1 : 0);
    if (c.updateRuns) {
        EXPECT_TRUE(updates.lastAutomatic);
    }
    // The marker stays "live" in every case, so the existing database file is kept and never
    // replaced here.
    EXPECT_EQ(apptest::ReadMarker(Database()), QStringLiteral("live"));
}

// Each instance is named after its case, so a failure reads as, for example, ".../samePatch".
INSTANTIATE_TEST_SUITE_P(Table, InstallationCheckVersions,
                         ::testing::Values(VersionCase{"older", true, "Zorvik-P", "1.50", true},
                                           VersionCase{"same", true, "Zorvik-P", "2.03", false},
                                           VersionCase{"samePatch", true, "Zorvik-P", "P2.03", true},
                                           VersionCase{"newer", true, "Zorvik-P", "2.05", false},
                                           VersionCase{"newerPatch", true, "Zorvik-P", "P2.05", false},
                                           VersionCase{"noIniTable", false, "Zorvik-P", "2.03", true},
                                           VersionCase{"noProgramName", true, nullptr, "2.03", true},
                                           VersionCase{"otherProgram", true, "Other", "2.03", true},
                                           VersionCase{"nameIsCaseSensitive", true, "zorvik-p", "2.03", true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ReplacementCase
{
    const char* name;
    bool withIni;
    const char* version;
    bool replaced;
};

class InstallationCheckReplacement : public InstallationCheck, public ::testing::WithParamInterface<ReplacementCase>
{
};

TEST_P(InstallationCheckReplacement, TakesOverTheShippedDatabaseOnlyForOldLayouts)
{
    const ReplacementCase& c = GetParam();
    // The live database carries the case's version. Next to it lies a replacement marked
    // "shipped".
    apptest::MakeDatabase(Database(), c.withIni, QStringLiteral("Zorvik-P"), QString::fromUtf8(c.version));
    apptest::MakeDatabase(Replacement(), true, QStringLiteral("Zorvik-P"), QStringLiteral("2.03"),
                          QStringLiteral("shipped"));
    CheckForSetupInstallation();

    EXPECT_EQ(updates.runs, 0);
    // For 1.09 or no INI table, the replacement file is gone and its contents now sit under the
    // database name. For 2.00 both files stay as they were. No update runs in either case.
    EXPECT_EQ(QFileInfo::exists(Replacement()), !c.replaced);
    EXPECT_EQ(apptest::ReadMarker(Database()), c.replaced ? QStringLiteral("shipped") : QStringLiteral("live"));
}

INSTANTIATE_TEST_SUITE_P(Table, InstallationCheckReplacement,
                         ::testing::Values(ReplacementCase{"version109", true, "1.09", true},
                                           ReplacementCase{"version200", true, "2.00", false},
                                           ReplacementCase{"withoutIni", false, "", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// With no database at all, the shipped replacement is renamed into place instead of a new database
// being created.
TEST_F(InstallationCheck, ReplacementAloneBecomesTheDatabase)
{
    apptest::MakeDatabase(Replacement(), true, QStringLiteral("Zorvik-P"), QStringLiteral("2.03"),
                          QStringLiteral("shipped"));
    CheckForSetupInstallation();
    EXPECT_FALSE(QFileInfo::exists(Replacement()));
    EXPECT_EQ(apptest::ReadMarker(Database()), QStringLiteral("shipped"));
    EXPECT_EQ(updates.runs, 0);
}

TEST_F(InstallationCheck, DatabaseThatCannotBeOpenedIsLoggedAndRaised)
{
    QDir().mkpath(app.File(QStringLiteral("data")));
    QFile junk(Database());
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // 64 KiB of 'x' cannot be opened as a database, so the check raises EDatabaseError and writes
    // to the SQL error log before any update.
    junk.write(QByteArray(64 * 1024, 'x'));
    junk.close();

    EXPECT_THROW(CheckForSetupInstallation(), EDatabaseError);
    QFile log(app.File(QStringLiteral("logs/SqlErrors.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_FALSE(log.readAll().isEmpty());
    EXPECT_EQ(updates.runs, 0);
}

TEST_F(InstallationCheck, RegistersTheInstallationOnceAndNeverOverwrites)
{
    EXPECT_FALSE(CheckAppExistsInRegistry(QStringLiteral("Zorvik-P")));
    CheckForSetupInstallation();
    const auto first = CheckAppExistsInRegistry(QStringLiteral("Zorvik-P"));
    ASSERT_TRUE(first);
    // The registered path ends with this test executable's name.
    EXPECT_TRUE(first->endsWith(QStringLiteral("app_installation_check_test")));

    SaveInRegistry(QStringLiteral("/elsewhere/pZorvik"), QStringLiteral("Zorvik-P"));
    // The connection from the first check is freed, so the second check opens the database again
    // as the first did. The registration written just before must survive that second check
    // unchanged.
    TFBConnection::InstanceFree();
    CheckForSetupInstallation();
    EXPECT_EQ(CheckAppExistsInRegistry(QStringLiteral("Zorvik-P")), QStringLiteral("/elsewhere/pZorvik"));
}

} // namespace
