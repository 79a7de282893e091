/*
 * Runs external programs and keeps a small registry of installed paths. ExecuteAndWait splits a
 * command line into program and arguments, runs it and answers its exit code, or -1 when nothing
 * can run; ExecuteNoWait throws EOSError for a missing program. The registry writes a
 * per-application config file under the machine-wide XDG config folder, falls back to the user's
 * folder, and throws when neither can be written.
 */
#include "TestSupport.h"
#include "common/Errors.h"
#include "common/Process.h"
#include "common/Registry.h"

#include <QFile>

namespace {

struct CommandCase
{
    const char* line;
    int exitCode;
};

// Empty fixture, needed because TEST_P takes a TestWithParam class.
class ExecuteAndWaitCases : public ::testing::TestWithParam<CommandCase>
{
};

// sh -c 'exit $#' counts the arguments after $0, so the exit code shows how the line was split.
TEST_P(ExecuteAndWaitCases, AnswersTheExitCodeOfTheSplitCommand)
{
    EXPECT_EQ(ExecuteAndWait(QString::fromUtf8(GetParam().line), TShowMode::sm_ShowNormal), GetParam().exitCode);
}

// Runs of blanks between arguments count once, so zero a   b passes two arguments. A missing
// program and an empty line both give -1.
INSTANTIATE_TEST_SUITE_P(Table, ExecuteAndWaitCases,
                         ::testing::Values(CommandCase{"/bin/sh -c \"exit 7\"", 7},
                                           CommandCase{"/bin/sh -c \"exit $#\" zero \"a b\" \"\" \"\"",
                                                       3}, // empty quotes are arguments
                                           CommandCase{"/bin/sh -c \"exit $#\" zero a   b", 2},
                                           // a doubled quote inside quotes stands for one quote
                                           CommandCase{"/bin/sh -c \"test \"\"$1\"\" = 'a b'\" zero \"a b\"", 0},
                                           CommandCase{"/nonexistent/program \"a\"", -1}, CommandCase{"", -1}));

TEST(ExecuteNoWait, FailsClearlyForAMissingProgram)
{
    EXPECT_THROW(ExecuteNoWait(QStringLiteral("/nonexistent/program"), QString(), TShowMode::sm_Hide), EOSError);
}

TEST(QuoteIfNeeded, QuotesOnlyPathsWithBlanks)
{
    EXPECT_EQ(QuoteIfNeeded(QStringLiteral("/opt/z/Schemora")), QStringLiteral("/opt/z/Schemora"));
    EXPECT_EQ(QuoteIfNeeded(QStringLiteral("/opt/my z/Schemora")), QStringLiteral("\"/opt/my z/Schemora\""));
}

class Registry : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both XDG variables point into the temporary folder, so each test starts with no stored
        // entry.
        qputenv("XDG_CONFIG_DIRS", app.File(QStringLiteral("machine")).toUtf8());
        qputenv("XDG_CONFIG_HOME", app.File(QStringLiteral("user")).toUtf8());
    }
    testsupport::ScopedAppDir app;
};

TEST_F(Registry, WritesTheMachineWideValueAndReadsItBack)
{
    EXPECT_FALSE(CheckAppExistsInRegistry(QStringLiteral("Zorvik-P")));
    SaveInRegistry(QStringLiteral("/opt/Zorvik P/pZorvik"), QStringLiteral("Zorvik-P"));
    EXPECT_EQ(CheckAppExistsInRegistry(QStringLiteral("Zorvik-P")), QStringLiteral("/opt/Zorvik P/pZorvik"));
    // The entry is a .conf file named after the application, in a subfolder of the machine folder.
    EXPECT_TRUE(QFile::exists(app.File(QStringLiteral("machine/Kelvaro/Zorvik-P.conf"))));
    EXPECT_FALSE(CheckAppExistsInRegistry(QStringLiteral("Other")));
}

TEST_F(Registry, FallsBackToTheUserFolderWhenTheMachineOneIsNotWritable)
{
    // A plain file where the machine folder should be: nothing can be created below it.
    QFile blocker(app.File(QStringLiteral("machine")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    SaveInRegistry(QStringLiteral("/home/doctor/z/pZorvik"), QStringLiteral("Zorvik-P"));
    EXPECT_TRUE(QFile::exists(app.File(QStringLiteral("user/Kelvaro/Zorvik-P.conf"))));
    EXPECT_EQ(CheckAppExistsInRegistry(QStringLiteral("Zorvik-P")), QStringLiteral("/home/doctor/z/pZorvik"));
}

TEST_F(Registry, NeitherFolderWritableRaises)
{
    // Plain files in place of both folders leave nowhere to write; each QFile closes as it goes
    // out of scope.
    for (const char* name : {"machine", "user"}) {
        QFile blocker(app.File(QString::fromUtf8(name)));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    EXPECT_THROW(SaveInRegistry(QStringLiteral("/x/pZorvik"), QStringLiteral("Zorvik-P")), EOSError);
}

} // namespace
