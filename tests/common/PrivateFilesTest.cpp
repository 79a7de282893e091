// Private files whatever the umask: logs are created owner-only (group-readable in a group-shared folder), older
// wider files are narrowed and never widened, and the sweep over a folder reaches its subfolders.
#include "common/PrivateFiles.h"

#include "TestSupport.h"
#include "common/LogWriter.h"

#include <QDir>
#include <QFile>
#include <sys/stat.h>

namespace {

using testsupport::ScopedAppDir;

// Answers the permission, setuid, setgid and sticky bits. If stat fails it answers 07777, which
// matches no expected mode, so a missing file fails the check.
mode_t ModeOf(const QString& file)
{
    struct stat st;
    return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(07777);
}

// Runs `body` under `mask`, putting the process's umask back afterwards.
template <typename Body> void WithUmask(mode_t mask, Body&& body)
{
    const mode_t previous = ::umask(mask);
    body();
    ::umask(previous);
}

// Mode 02770 gives owner and group full access and sets the setgid bit, so files created inside
// inherit the folder's group.
void MakeSharedFolder(const QString& folder)
{
    QDir().mkpath(folder);
    // An ASSERT in a void helper only returns from the helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test too.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 02770), 0);
}

struct NewLogCase
{
    const char* name;
    mode_t umask;
    bool shared;
    // Mode the new log must end with, compared including the special bits.
    mode_t expected;
};

class NewLog : public ::testing::TestWithParam<NewLogCase>
{
protected:
    ScopedAppDir app;
};

TEST_P(NewLog, IsCreatedPrivateWhateverTheUmask)
{
    const NewLogCase& c = GetParam();
    const QString folder = app.File(QStringLiteral("logs"));
    if (c.shared)
        ASSERT_NO_FATAL_FAILURE(MakeSharedFolder(folder));
    const QString log = folder + QStringLiteral("/eRecepies.log");
    // The umask is in force only while the log is first created and written.
    WithUmask(c.umask, [&] { AppendToLog(log, QStringLiteral("ЕГН 0041010101\r\n")); });
    // std::oct prints the actual mode in octal in the failure message.
    EXPECT_EQ(ModeOf(log), c.expected) << std::oct << ModeOf(log);
    EXPECT_EQ(testsupport::ReadFileText(log), QStringLiteral("ЕГН 0041010101\r\n"));
}

// Even a zero umask gives 0600, and a strict 077 one still leaves the owner read and write; in a
// shared folder the group gets read but not write.
INSTANTIATE_TEST_SUITE_P(Table, NewLog,
                         ::testing::Values(NewLogCase{"permissiveUmask", 0, false, 0600},
                                           NewLogCase{"usualUmask", 022, false, 0600},
                                           NewLogCase{"strictUmask", 077, false, 0600},
                                           NewLogCase{"sharedFolder", 0, true, 0640},
                                           NewLogCase{"sharedFolderUsualUmask", 022, true, 0640}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ExistingCase
{
    const char* name;
    mode_t before;
    TPrivateKind kind;
    bool shared;
    // Expected mode after MakePrivate; in every case below it is a subset of before.
    mode_t after;
};

class ExistingFile : public ::testing::TestWithParam<ExistingCase>
{
protected:
    ScopedAppDir app;
};

TEST_P(ExistingFile, IsNarrowedNeverWidened)
{
    const ExistingCase& c = GetParam();
    const QString folder = app.File(QStringLiteral("data"));
    if (c.shared)
        ASSERT_NO_FATAL_FAILURE(MakeSharedFolder(folder));
    const QString file = folder + QStringLiteral("/file");
    ASSERT_TRUE(testsupport::WriteFileBytes(file, "x"));
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), c.before), 0);
    EXPECT_TRUE(MakePrivate(file, c.kind));
    EXPECT_EQ(ModeOf(file), c.after) << std::oct << ModeOf(file);
}

// A Database file keeps group write in a shared folder (0666 to 0660), where a Record keeps only
// group read (0664 to 0640). 0444 becomes 0400, so a missing write bit is not added, and execute
// bits are dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, ExistingFile,
    ::testing::Values(ExistingCase{"worldReadableLog", 0644, TPrivateKind::Record, false, 0600},
                      ExistingCase{"everybodyWrites", 0666, TPrivateKind::Record, false, 0600},
                      ExistingCase{"readOnlyStaysReadOnly", 0444, TPrivateKind::Record, false, 0400},
                      ExistingCase{"databaseOfTheEngine", 0660, TPrivateKind::Database, false, 0600},
                      ExistingCase{"sharedDatabaseKeepsGroupWrite", 0666, TPrivateKind::Database, true, 0660},
                      ExistingCase{"sharedLogKeepsGroupRead", 0664, TPrivateKind::Record, true, 0640},
                      ExistingCase{"executableBitsGo", 0755, TPrivateKind::Record, false, 0600}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrivateFiles, AnOlderWideLogIsNarrowedWhenNextWritten)
{
    ScopedAppDir app;
    const QString log = app.File(QStringLiteral("system/traceMavu.log"));
    ASSERT_TRUE(testsupport::WriteFileBytes(log, "old\n"));
    ASSERT_EQ(::chmod(QFile::encodeName(log).constData(), 0644), 0);
    // Appending narrows the existing file to 0600 and keeps its old content before the new line.
    AppendToLog(log, QStringLiteral("new\n"));
    EXPECT_EQ(ModeOf(log), mode_t(0600));
    EXPECT_EQ(testsupport::ReadFileText(log), QStringLiteral("old\nnew\n"));
}

TEST(PrivateFiles, TheSweepReachesSubfoldersAndLeavesOtherNamesAndLinks)
{
    ScopedAppDir app;
    const QString logs = app.File(QStringLiteral("logs"));
    const QStringList wide = {logs + QStringLiteral("/I0xx.log"), logs + QStringLiteral("/crash/crash-1-2.txt"),
                              logs + QStringLiteral("/crash/sent/crash-0-1.txt")};
    for (const QString& file : wide) {
        ASSERT_TRUE(testsupport::WriteFileBytes(file, "x"));
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
    }
    // A link into another folder is not followed: its target keeps its mode.
    const QString outside = app.File(QStringLiteral("elsewhere.txt"));
    ASSERT_TRUE(testsupport::WriteFileBytes(outside, "x"));
    ASSERT_EQ(::chmod(QFile::encodeName(outside).constData(), 0644), 0);
    ASSERT_TRUE(QFile::link(outside, logs + QStringLiteral("/link.log")));

    // The count of 3 is the three wide files in the folder and its nested subfolders; the link is
    // neither followed nor counted.
    EXPECT_EQ(MakePrivateBelow(logs), 3);
    for (const QString& file : wide)
        EXPECT_EQ(ModeOf(file), mode_t(0600)) << file.toStdString();
    EXPECT_EQ(ModeOf(outside), mode_t(0644));

    // With patterns only the matching names are narrowed.
    const QString backups = app.File(QStringLiteral("data/backups"));
    ASSERT_TRUE(testsupport::WriteFileBytes(backups + QStringLiteral("/a.tar.zst"), "x"));
    ASSERT_TRUE(testsupport::WriteFileBytes(backups + QStringLiteral("/notes.txt"), "x"));
    for (const char* name : {"/a.tar.zst", "/notes.txt"})
        ASSERT_EQ(::chmod(QFile::encodeName(backups + QLatin1String(name)).constData(), 0644), 0);
    // With a pattern list only the matching names are touched, so the count is 1, for the archive.
    EXPECT_EQ(MakePrivateBelow(backups, {QStringLiteral("*.tar.zst")}), 1);
    EXPECT_EQ(ModeOf(backups + QStringLiteral("/a.tar.zst")), mode_t(0600));
    EXPECT_EQ(ModeOf(backups + QStringLiteral("/notes.txt")), mode_t(0644));
}

} // namespace
