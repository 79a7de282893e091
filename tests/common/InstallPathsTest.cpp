/*
 * Resolves where the program keeps its files in its two install modes. With no marker file in the
 * application folder the installation is portable, and every path lies inside that folder. With
 * the marker it is packaged, and the files it writes go to the XDG config, data, state and cache
 * folders below a temporary home. Further tests cover the fallbacks for unset or relative XDG
 * variables and the first-start copy of shipped settings by PrepareUserFolders.
 */
#include "common/InstallPaths.h"

#include "TestSupport.h"
#include "UserFolders.h"
#include "common/AppPath.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

using testsupport::ReadFileText;
using testsupport::ScopedAppDir;
using testsupport::ScopedUserFolders;
using testsupport::WriteFileBytes;

class InstallPaths : public ::testing::Test
{
protected:
    // An empty marker file in the application folder is what switches InstallMode() to packaged.
    void MakePackaged() { ASSERT_TRUE(WriteFileBytes(app.File(QString::fromLatin1(kPackagedMarker)), "")); }
    // Ends in a slash so that paths can be appended by plain concatenation.
    QString Home() const { return app.File(QStringLiteral("home/")); }

    ScopedAppDir app;
    // Must stay declared after app: members are built in declaration order, and this one reads
    // app's folder.
    ScopedUserFolders user{app.File(QStringLiteral("home/"))};
};

struct TWhere
{
    QString settings, librarySettings, libraryTrace, database, backups, log, crash, codeLists;
};

// Asks every path resolver once; the backslash in data\\backups is expected back as a forward
// slash in both modes.
TWhere Where(const QString& app)
{
    return {SettingsFile(),
            LibrarySettingsFile(app + QStringLiteral("system/")),
            LibraryTraceLog(app + QStringLiteral("system/")),
            DataFile(QStringLiteral("data/ZORVIK_P.FDB")),
            DataFile(QStringLiteral("data\\backups")),
            LogFile(QStringLiteral("Update.log")),
            CrashFolder(),
            CodeListCacheFolder()};
}

void ExpectWhere(const TWhere& got, const TWhere& want)
{
    EXPECT_EQ(got.settings, want.settings);
    EXPECT_EQ(got.librarySettings, want.librarySettings);
    EXPECT_EQ(got.libraryTrace, want.libraryTrace);
    EXPECT_EQ(got.database, want.database);
    EXPECT_EQ(got.backups, want.backups);
    EXPECT_EQ(got.log, want.log);
    EXPECT_EQ(got.crash, want.crash);
    EXPECT_EQ(got.codeLists, want.codeLists);
}

TEST_F(InstallPaths, APortableFolderKeepsEverythingInsideItself)
{
    const QString a = app.Path();
    EXPECT_EQ(InstallMode(), TInstallMode::Portable);
    ExpectWhere(Where(a),
                {a + "pSettings.ini", a + "system/Settings.ini", a + "system/traceMavu.log", a + "data/ZORVIK_P.FDB",
                 a + "data/backups", a + "logs/Update.log", a + "logs/crash/", a + "Mavu/Nomenclature/"});
    EXPECT_EQ(DataFolder(), a);
    // Nothing is created or copied for a portable folder.
    EXPECT_TRUE(PrepareUserFolders());
    EXPECT_FALSE(QFileInfo::exists(Home()));
}

TEST_F(InstallPaths, APackagedInstallationKeepsWhatItWritesInTheXdgFolders)
{
    MakePackaged();
    const QString a = app.Path();
    const QString h = Home();
    EXPECT_EQ(InstallMode(), TInstallMode::Packaged);
    ExpectWhere(Where(a), {h + "config/zorvik-p/pSettings.ini", h + "config/zorvik-p/Settings.ini",
                           h + "state/zorvik-p/logs/traceMavu.log", h + "data/zorvik-p/data/ZORVIK_P.FDB",
                           h + "data/zorvik-p/data/backups", h + "state/zorvik-p/logs/Update.log",
                           h + "data/zorvik-p/crash/", h + "cache/zorvik-p/Nomenclature/"});
    // The companion tools name their installation by its folder.
    EXPECT_EQ(LogFolderOf(a), h + "state/zorvik-p/logs/");
    // An absolute path of the settings stays where it points.
    EXPECT_EQ(DataFile(QStringLiteral("/srv/practice/ZORVIK_P.FDB")), QStringLiteral("/srv/practice/ZORVIK_P.FDB"));
}

// An unset, empty or relative variable is ignored, and the default below home is used: .config,
// .local/share or .local/state.
TEST_F(InstallPaths, UnsetOrRelativeXdgVariablesFallBackBelowHome)
{
    MakePackaged();
    qunsetenv("XDG_CONFIG_HOME");
    ScopedUserFolders::Set("XDG_DATA_HOME", QStringLiteral("relative/data"));
    qputenv("XDG_STATE_HOME", "");
    const QString h = Home();
    EXPECT_EQ(SettingsFile(), h + ".config/zorvik-p/pSettings.ini");
    EXPECT_EQ(DataFolder(), h + ".local/share/zorvik-p/");
    EXPECT_EQ(LogFolder(), h + ".local/state/zorvik-p/logs/");
}

TEST_F(InstallPaths, TheFirstStartCopiesTheShippedSettingsAndLaterOnesKeepTheUsers)
{
    MakePackaged();
    ASSERT_TRUE(WriteFileBytes(app.File(QStringLiteral("pSettings.ini")), "[debug]\ntrace=0\n"));
    ASSERT_TRUE(WriteFileBytes(app.File(QStringLiteral("system/Settings.ini")), "[debug]\ntimeout=60\n"));
    // A package installs its files read-only; the user's copy must still be writable.
    QFile::setPermissions(app.File(QStringLiteral("pSettings.ini")), QFileDevice::ReadOwner | QFileDevice::ReadOther);

    ASSERT_TRUE(PrepareUserFolders());
    const QString librarySettings = LibrarySettingsFile(app.File(QStringLiteral("system/")));
    EXPECT_EQ(ReadFileText(SettingsFile()), QStringLiteral("[debug]\ntrace=0\n"));
    EXPECT_EQ(ReadFileText(librarySettings), QStringLiteral("[debug]\ntimeout=60\n"));
    // The copy is writable even though its source is read-only, so the source's permissions are
    // not carried over.
    EXPECT_TRUE(QFileInfo(SettingsFile()).isWritable());
    for (const QString& folder : {DataFolder(), LogFolder(), CodeListCacheFolder()}) {
        EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
        constexpr QFileDevice::Permissions kOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                     QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                     QFileDevice::WriteOther | QFileDevice::ExeOther;
        // Created folders carry no group or other permission bits.
        EXPECT_FALSE(QFile::permissions(folder) & kOthers) << folder.toStdString();
    }

    ASSERT_TRUE(WriteFileBytes(SettingsFile(), "[debug]\ntrace=1\n"));
    // A second run leaves an existing user copy alone instead of copying the shipped file over it.
    ASSERT_TRUE(PrepareUserFolders());
    EXPECT_EQ(ReadFileText(SettingsFile()), QStringLiteral("[debug]\ntrace=1\n"));
}

TEST_F(InstallPaths, UserFoldersThatCannotBeMadeAreReported)
{
    MakePackaged();
    ASSERT_TRUE(WriteFileBytes(app.File(QStringLiteral("blocker")), "a file where a folder must go"));
    // The data folder would have to go below a plain file, so it cannot be created, and
    // PrepareUserFolders answers false instead of throwing.
    ScopedUserFolders::Set("XDG_DATA_HOME", app.File(QStringLiteral("blocker")));
    EXPECT_FALSE(PrepareUserFolders());
}

} // namespace
