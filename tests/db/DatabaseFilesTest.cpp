// The files around a database, at file level: every state a crash can leave a restore's swap in is settled to the
// restored or the previous database, never to none; working folders are removed only when no running process holds
// them and no pending swap needs them; the signs of an earlier database are found.
#include "db/DatabaseFiles.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <chrono>
#include <filesystem>

namespace {

using testsupport::ScopedAppDir;

const QByteArray kOld = "previous database";
const QByteArray kRestored = "restored database, whole";

// One crash state of a swap: which files exist when the next start looks.
struct SwapState
{
    const char* name;
    bool database; // the database file (the old one, or the restored one once moved)
    bool databaseIsRestored;
    bool fresh;      // the restored file in its working folder
    bool freshWhole; // its size matches the journal
    bool kept;       // the old database under its kept name
    TRestoreRecovery outcome;
    const char* result; // content of the database file afterwards: "old", "restored", or "" (none)
};

class SwapRecovery : public ::testing::TestWithParam<SwapState>
{
protected:
    QString Database() const { return app.File(QStringLiteral("data/ZORVIK_P.FDB")); }
    ScopedAppDir app;
};

TEST_P(SwapRecovery, EndsWithTheRestoredOrThePreviousDatabase)
{
    const SwapState& s = GetParam();
    const QString work = app.File(QStringLiteral("data/.parkivo-abc123"));
    TRestoreJournal j;
    j.Database = Database();
    j.Fresh = work + QStringLiteral("/restored.fdb");
    j.Kept = Database() + QStringLiteral(".before-restore-20261214-010203");
    j.Archive = app.File(QStringLiteral("data/backups/ZORVIK_P_daily_20261213-170000.tar.zst"));
    j.FreshSize = kRestored.size();
    // As a killed run leaves it: its owner file unheld.
    ASSERT_TRUE(testsupport::WriteFileBytes(work + QStringLiteral("/.owner"), ""));
    if (s.database)
        ASSERT_TRUE(testsupport::WriteFileBytes(Database(), s.databaseIsRestored ? kRestored : kOld));
    if (s.fresh)
        ASSERT_TRUE(testsupport::WriteFileBytes(j.Fresh, s.freshWhole ? kRestored : kRestored.left(5)));
    if (s.kept)
        ASSERT_TRUE(testsupport::WriteFileBytes(j.Kept, kOld));
    ASSERT_TRUE(testsupport::WriteFileBytes(RestoreJournalFile(Database()),
                                            QStringLiteral("database=%1\nfresh=%2\nkept=%3\narchive=%4\nfreshsize=%5\n")
                                                .arg(j.Database, j.Fresh, j.Kept, j.Archive)
                                                .arg(j.FreshSize)
                                                .toUtf8()));

    const TRecoveryReport report = RecoverInterruptedRestore(Database());
    EXPECT_EQ(report.Outcome, s.outcome);
    const QByteArray expected = QByteArray(s.result) == "old"        ? kOld
                                : QByteArray(s.result) == "restored" ? kRestored
                                                                     : QByteArray();
    EXPECT_EQ(testsupport::ReadFileBytes(Database()), expected);
    if (s.outcome == TRestoreRecovery::Failed) {
        // The journal stays: it is what keeps the next start from creating an empty database.
        EXPECT_TRUE(QFileInfo::exists(RestoreJournalFile(Database())));
        EXPECT_FALSE(report.Message.isEmpty());
        return;
    }
    EXPECT_FALSE(QFileInfo::exists(RestoreJournalFile(Database())));
    // The user is told which it is, and so is the log.
    const QString log = testsupport::ReadFileText(app.File(QStringLiteral("logs/Database.log")));
    if (s.outcome == TRestoreRecovery::Completed) {
        EXPECT_TRUE(report.Message.contains(QStringLiteral("довършено"))) << report.Message.toStdString();
        // The old database stays under its kept name whenever there was one.
        if (s.kept || (s.database && !s.databaseIsRestored))
            EXPECT_EQ(testsupport::ReadFileBytes(j.Kept), kOld);
    } else {
        EXPECT_TRUE(report.Message.contains(QStringLiteral("преди да завърши"))) << report.Message.toStdString();
    }
    EXPECT_TRUE(log.contains(report.Message)) << log.toStdString();
    EXPECT_TRUE(report.Message.contains(QStringLiteral("ZORVIK_P_daily_20261213-170000.tar.zst")));
    // Nothing runs there any more: the working folder is a leftover now.
    EXPECT_EQ(RemoveLeftoverWorkFolders(app.File(QStringLiteral("data"))),
              QStringList{QStringLiteral(".parkivo-abc123")});
}

// The swap's order: journal, database -> kept, fresh -> database, journal removed.
INSTANTIATE_TEST_SUITE_P(
    Table, SwapRecovery,
    ::testing::Values(
        // Journal written, nothing renamed yet: the swap is finished.
        SwapState{"beforeFirstRename", true, false, true, true, false, TRestoreRecovery::Completed, "restored"},
        // The old database moved aside, the restored one not yet in place.
        SwapState{"betweenRenames", false, false, true, true, true, TRestoreRecovery::Completed, "restored"},
        // Both renames done, only the journal left.
        SwapState{"afterLastRename", true, true, false, false, true, TRestoreRecovery::Completed, "restored"},
        // A first restore into a place without a database.
        SwapState{"noDatabaseBefore", false, false, true, true, false, TRestoreRecovery::Completed, "restored"},
        // The restored file is not whole: the previous database is put back or stays.
        SwapState{"brokenFreshBetween", false, false, true, false, true, TRestoreRecovery::Reverted, "old"},
        SwapState{"brokenFreshBefore", true, false, true, false, false, TRestoreRecovery::Reverted, "old"},
        SwapState{"freshGoneBetween", false, false, false, false, true, TRestoreRecovery::Reverted, "old"},
        // Nothing to put in place: nothing is made up either.
        SwapState{"nothingLeft", false, false, false, false, false, TRestoreRecovery::Failed, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DatabaseFiles, WithoutAJournalNothingHappens)
{
    ScopedAppDir app;
    const QString db = app.File(QStringLiteral("data/ZORVIK_P.FDB"));
    ASSERT_TRUE(testsupport::WriteFileBytes(db, kOld));
    // A journal that never got its name does not count.
    ASSERT_TRUE(testsupport::WriteFileBytes(RestoreJournalFile(db) + QStringLiteral(".tmp"), "database=x"));
    EXPECT_EQ(RecoverInterruptedRestore(db).Outcome, TRestoreRecovery::None);
    EXPECT_FALSE(QFileInfo::exists(RestoreJournalFile(db) + QStringLiteral(".tmp")));
    EXPECT_EQ(testsupport::ReadFileBytes(db), kOld);
}

TEST(DatabaseFiles, SwapPutsTheFreshFileInPlaceAndKeepsTheOld)
{
    ScopedAppDir app;
    TRestoreJournal j;
    j.Database = app.File(QStringLiteral("data/ZORVIK_P.FDB"));
    const TWorkFolder work(app.File(QStringLiteral("data")));
    ASSERT_TRUE(work.IsValid());
    j.Fresh = work.FilePath(QStringLiteral("restored.fdb"));
    j.Kept = j.Database + QStringLiteral(".before-restore-1");
    j.FreshSize = kRestored.size();
    ASSERT_TRUE(testsupport::WriteFileBytes(j.Database, kOld));
    ASSERT_TRUE(testsupport::WriteFileBytes(j.Fresh, kRestored));
    SwapInRestoredDatabase(j);
    EXPECT_EQ(testsupport::ReadFileBytes(j.Database), kRestored);
    EXPECT_EQ(testsupport::ReadFileBytes(j.Kept), kOld);
    EXPECT_FALSE(QFileInfo::exists(RestoreJournalFile(j.Database)));

    // A kept name that is taken: refused before anything moved.
    ASSERT_TRUE(testsupport::WriteFileBytes(j.Fresh, kRestored));
    EXPECT_THROW(SwapInRestoredDatabase(j), EError);
    EXPECT_EQ(testsupport::ReadFileBytes(j.Database), kRestored);
    EXPECT_FALSE(QFileInfo::exists(RestoreJournalFile(j.Database)));
}

void Age(const QString& path, std::chrono::hours by)
{
    std::filesystem::last_write_time(path.toStdString(), std::filesystem::file_time_type::clock::now() - by);
}

TEST(DatabaseFiles, LeftoversGoUnlessARunningProcessOrAPendingSwapNeedsThem)
{
    ScopedAppDir app;
    const QString folder = app.File(QStringLiteral("data/backups"));
    // Held by this process.
    const TWorkFolder running(folder);
    ASSERT_TRUE(running.IsValid());
    ASSERT_TRUE(testsupport::WriteFileBytes(running.FilePath(QStringLiteral("archive.part")), "x"));
    // Held by another process: a child that locks it the same way and waits.
    const QString other = folder + QStringLiteral("/.parkivo-child1");
    ASSERT_TRUE(testsupport::WriteFileBytes(other + QStringLiteral("/.owner"), ""));
    QProcess holder;
    holder.start(QStringLiteral("flock"), {QStringLiteral("-x"), other + QStringLiteral("/.owner"),
                                           QStringLiteral("sleep"), QStringLiteral("30")});
    ASSERT_TRUE(holder.waitForStarted());
    // The lock is taken once the child runs its command.
    for (int i = 0;
         i < 100 && QProcess::execute(QStringLiteral("flock"), {QStringLiteral("-n"), other + QStringLiteral("/.owner"),
                                                                QStringLiteral("true")}) == 0;
         ++i)
        QThread::msleep(20);
    // Left by a killed run: an owner file nobody holds.
    const QString dead = folder + QStringLiteral("/.parkivo-dead12");
    ASSERT_TRUE(testsupport::WriteFileBytes(dead + QStringLiteral("/.owner"), ""));
    ASSERT_TRUE(testsupport::WriteFileBytes(dead + QStringLiteral("/database.fbk"), QByteArray(4096, 'f')));
    // Without an owner file (an older version's): removed once it has not changed for a while.
    const QString oldUnowned = folder + QStringLiteral("/.parkivo-old123");
    const QString newUnowned = folder + QStringLiteral("/.parkivo-new123");
    for (const QString& dir : {oldUnowned, newUnowned})
        ASSERT_TRUE(testsupport::WriteFileBytes(dir + QStringLiteral("/restored.fdb"), "x"));
    Age(oldUnowned, std::chrono::hours(2));
    ASSERT_TRUE(testsupport::WriteFileBytes(folder + QStringLiteral("/.parkivo-write-test"), ""));
    // The fresh file of a swap still to be recovered.
    const QString pending = folder + QStringLiteral("/.parkivo-swap12");
    ASSERT_TRUE(testsupport::WriteFileBytes(pending + QStringLiteral("/.owner"), ""));
    ASSERT_TRUE(testsupport::WriteFileBytes(
        folder + QStringLiteral("/X.FDB.restore-journal"),
        QStringLiteral("database=%1/X.FDB\nfresh=%2/restored.fdb\nkept=%1/X.FDB.k\nfreshsize=1\n")
            .arg(folder, pending)
            .toUtf8()));

    QStringList removed = RemoveLeftoverWorkFolders(folder);
    removed.sort();
    EXPECT_EQ(removed, (QStringList{QStringLiteral(".parkivo-dead12"), QStringLiteral(".parkivo-old123"),
                                    QStringLiteral(".parkivo-write-test")}));
    for (const QString& stays : {running.Path(), other, newUnowned, pending})
        EXPECT_TRUE(QFileInfo::exists(stays)) << stays.toStdString();
    holder.kill();
    holder.waitForFinished();
}

TEST(DatabaseFiles, AWorkFolderIsPrivateAndGoesWithItsObject)
{
    ScopedAppDir app;
    QString path;
    {
        const TWorkFolder work(app.File(QStringLiteral("data")));
        ASSERT_TRUE(work.IsValid());
        path = work.Path();
        EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QStringLiteral(".parkivo-")));
        EXPECT_EQ(QFile::permissions(path) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
        ASSERT_TRUE(testsupport::WriteFileBytes(work.FilePath(QStringLiteral("database.fbk")), "x"));
    }
    EXPECT_FALSE(QFileInfo::exists(path));
    // A folder it cannot be made in (below a plain file).
    ASSERT_TRUE(testsupport::WriteFileBytes(app.File(QStringLiteral("plain")), "x"));
    EXPECT_FALSE(TWorkFolder(app.File(QStringLiteral("plain/sub"))).IsValid());
}

struct SignCase
{
    const char* name;
    const char* file; // relative to the application folder; nullptr: none
    const char* settings;
    bool any;
};

class EarlierDatabaseSigns : public ::testing::TestWithParam<SignCase>
{
protected:
    ScopedAppDir app;
};

TEST_P(EarlierDatabaseSigns, AreFoundBesideTheDatabaseInTheBackupsAndInTheSettings)
{
    const SignCase& c = GetParam();
    if (c.file)
        ASSERT_TRUE(testsupport::WriteFileBytes(app.File(QString::fromUtf8(c.file)), "x"));
    ASSERT_TRUE(testsupport::WriteFileBytes(app.File(QStringLiteral("pSettings.ini")), c.settings));
    const TEarlierDatabase signs = FindEarlierDatabase(app.File(QStringLiteral("data/ZORVIK_P.FDB")));
    EXPECT_EQ(signs.Any(), c.any);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EarlierDatabaseSigns,
    ::testing::Values(SignCase{"none", nullptr, "[debug]\ntrace=0\n", false},
                      SignCase{"keptCopy", "data/ZORVIK_P.FDB.before-restore-20261201-101010", "", true},
                      SignCase{"journal", "data/ZORVIK_P.FDB.restore-journal", "", true},
                      SignCase{"dailyBackup", "data/backups/ZORVIK_P_daily_20261201-170000.tar.zst", "", true},
                      SignCase{"backupInConfiguredFolder", "elsewhere/ZORVIK_P_manual_20261201-170000.tar.zst",
                               "[pArkivo]\nfolder=elsewhere\n", true},
                      SignCase{"backupOfAnotherDatabase", "data/backups/OTHER_daily_20261201-170000.tar.zst", "",
                               false},
                      SignCase{"notABackupName", "data/backups/ZORVIK_P_daily_yesterday.tar.zst", "", false},
                      SignCase{"recordedHere", nullptr, "[database]\nrecorded=data/ZORVIK_P.FDB\n", true},
                      SignCase{"recordedElsewhere", nullptr, "[database]\nrecorded=/srv/other/ZORVIK_P.FDB\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DatabaseFiles, TheRecordIsWrittenOnceAndRelativeInsideTheApplicationFolder)
{
    ScopedAppDir app;
    const QString settings = app.File(QStringLiteral("pSettings.ini"));
    const QString db = app.File(QStringLiteral("data/ZORVIK_P.FDB"));
    // No settings file yet: nothing is created for the record's sake.
    RecordDatabaseInSettings(db);
    EXPECT_FALSE(QFileInfo::exists(settings));
    ASSERT_TRUE(testsupport::WriteFileBytes(settings, "[debug]\ntrace=0\n"));
    RecordDatabaseInSettings(db);
    EXPECT_EQ(testsupport::ReadFileText(settings).replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
              QStringLiteral("[debug]\ntrace=0\n[database]\nrecorded=data/ZORVIK_P.FDB\n"));
    EXPECT_TRUE(FindEarlierDatabase(db).Recorded);
}

} // namespace
