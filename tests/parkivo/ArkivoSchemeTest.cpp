// The automatic scheme over simulated days: how many daily and weekly backups stay, which ones, and that a
// start on a day that has its backup already makes none.

#include "ArkivoScheme.h"

#include "ArkivoTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <chrono>
#include <filesystem>

using namespace parkivo;
using namespace arkivotest;

namespace {

class ArkivoSchemeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fDb = fApp.File(QStringLiteral("data/ZORVIK_P.FDB"));
        MakeDatabaseWithData(fDb, QStringLiteral("live"), 50);
        fSettings.Folder = QStringLiteral("data/backups");
        fSettings.Daily = 3;
        fSettings.Weekly = 2;
    }

    QList<QDateTime> Stamps(TBackupKind kind) const
    {
        QList<QDateTime> result;
        for (const TBackupFile& b : ListBackups(fSettings.AbsoluteFolder(), fDb))
            if (b.Kind == kind)
                result.append(b.Stamp);
        return result;
    }

    static QDateTime At(const QDate& day, int hour) { return QDateTime(day, QTime(hour, 0)); }

    testsupport::ScopedAppDir fApp;
    QString fDb;
    TArkivoSettings fSettings;
};

TEST_F(ArkivoSchemeTest, KeepsTheNewestDailyAndWeeklyBackupsAcrossDays)
{
    const QDate monday(2026, 11, 2);
    ASSERT_EQ(monday.dayOfWeek(), 1);
    // Thirteen working days over three ISO weeks: one start and one end each.
    for (int d = 0; d < 17; ++d) {
        const QDate day = monday.addDays(d);
        if (day.dayOfWeek() > 5)
            continue;
        RunScheme(fSettings, Target(fDb), true, At(day, 8));
        RunScheme(fSettings, Target(fDb), false, At(day, 17));
    }
    const QDate last = monday.addDays(16);
    // The end of each day replaced its start's backup: the newest three days, stamped at the end.
    EXPECT_EQ(Stamps(TBackupKind::Daily),
              (QList<QDateTime>{At(last, 17), At(monday.addDays(15), 17), At(monday.addDays(14), 17)}));
    // One weekly backup per ISO week, the first of the week, the newest two weeks.
    EXPECT_EQ(Stamps(TBackupKind::Weekly), (QList<QDateTime>{At(monday.addDays(14), 8), At(monday.addDays(7), 8)}));
    // Every kept file is a complete backup.
    for (const TBackupFile& b : ListBackups(fSettings.AbsoluteFolder(), fDb))
        EXPECT_NO_THROW(ReadBackupInfo(b.File)) << b.File.toStdString();
}

TEST_F(ArkivoSchemeTest, ASecondStartOnTheSameDayMakesNoBackup)
{
    const QDate day(2026, 11, 4);
    RunScheme(fSettings, Target(fDb), true, At(day, 8));
    RunScheme(fSettings, Target(fDb), true, At(day, 10));
    EXPECT_EQ(Stamps(TBackupKind::Daily), (QList<QDateTime>{At(day, 8)}));
    EXPECT_EQ(Stamps(TBackupKind::Weekly), (QList<QDateTime>{At(day, 8)}));
}

TEST_F(ArkivoSchemeTest, ManualBackupsAndForeignFilesAreNeverPruned)
{
    fSettings.Daily = 1;
    fSettings.Weekly = 0;
    const QString folder = fSettings.AbsoluteFolder();
    const QString manual = MakeManualBackup(fSettings, Target(fDb), At(QDate(2026, 10, 1), 9));
    const QString foreign = folder + QStringLiteral("/notes.tar.zst");
    ASSERT_TRUE(testsupport::WriteFileBytes(foreign, "mine"));
    for (int d = 0; d < 3; ++d)
        RunScheme(fSettings, Target(fDb), false, At(QDate(2026, 11, 2).addDays(d), 17));
    EXPECT_TRUE(QFile::exists(manual));
    EXPECT_TRUE(QFile::exists(foreign));
    EXPECT_EQ(Stamps(TBackupKind::Daily).size(), 1);
    EXPECT_TRUE(Stamps(TBackupKind::Weekly).isEmpty());
}

TEST_F(ArkivoSchemeTest, WorkingFoldersOfKilledRunsAreRemovedOnlyWhenOld)
{
    const QString folder = fSettings.AbsoluteFolder();
    const QString old = folder + QStringLiteral("/.parkivo-old123");
    const QString recent = folder + QStringLiteral("/.parkivo-new123");
    for (const QString& dir : {old, recent})
        ASSERT_TRUE(testsupport::WriteFileBytes(dir + QStringLiteral("/database.fbk"), "partial"));
    std::filesystem::last_write_time(old.toStdString(),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
    RunScheme(fSettings, Target(fDb), true, At(QDate(2026, 11, 2), 8));
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_TRUE(QFileInfo::exists(recent));
}

// The prescriptions in each backup left, newest first, for one kind.
QList<qint64> PrescriptionsIn(const QList<TBackupFile>& backups, TBackupKind kind)
{
    QList<qint64> result;
    for (const TBackupFile& b : backups)
        if (b.Kind == kind)
            result.append(ReadBackupInfo(b.File).Prescriptions);
    return result;
}

// Days of a practice whose database lost its prescriptions (emptied, or replaced by an empty one): `counts` is the
// number of prescriptions at each run of the scheme, a start and an end each day.
struct EmptiedCase
{
    const char* name;
    int daily;
    int weekly;
    std::vector<int> counts;
    QList<qint64> dailies; // prescriptions of the daily backups left, newest first
};

class ArkivoSchemeEmptied : public ArkivoSchemeTest, public ::testing::WithParamInterface<EmptiedCase>
{
};

TEST_P(ArkivoSchemeEmptied, NeverLetsAnEmptyBackupReplaceOrPushOutOneWithPrescriptions)
{
    const EmptiedCase& c = GetParam();
    fSettings.Daily = c.daily;
    fSettings.Weekly = c.weekly;
    const QDate first(2026, 11, 2);
    for (size_t run = 0; run < c.counts.size(); ++run) {
        SetPrescriptions(fDb, c.counts[run]);
        const QDate day = first.addDays(qint64(run / 2));
        const bool start = run % 2 == 0;
        RunScheme(fSettings, Target(fDb), start, At(day, start ? 8 : 17));
    }
    const QList<TBackupFile> left = ListBackups(fSettings.AbsoluteFolder(), fDb);
    EXPECT_EQ(PrescriptionsIn(left, TBackupKind::Daily), c.dailies);
    // Whatever the counts, the newest backup with prescriptions is there and whole.
    qint64 newestWithData = 0;
    for (const int n : c.counts)
        if (n > 0)
            newestWithData = n;
    bool found = false;
    for (const TBackupFile& b : left) {
        const TBackupInfo info = ReadBackupInfo(b.File);
        if (info.Prescriptions > 0) {
            EXPECT_EQ(info.Prescriptions, newestWithData);
            found = true;
            break;
        }
    }
    EXPECT_EQ(found, newestWithData > 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArkivoSchemeEmptied,
    ::testing::Values(
        // The day the database came back empty: its end-of-day backup does not replace the morning's.
        EmptiedCase{"emptiedDuringTheDay", 3, 2, {5, 5, 7, 0}, {0, 7, 5}},
        // Emptied for longer than the daily backups are kept: the empty ones rotate among themselves.
        EmptiedCase{"emptyForAWeek", 2, 1, {4, 4, 6, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 6, 4}},
        // One daily, no weekly: the last backup with data still stays.
        EmptiedCase{"oneDailyNoWeekly", 1, 0, {9, 9, 0, 0, 0, 0}, {0, 9}},
        // Data again: backups with data rotate as before, empty ones go first.
        EmptiedCase{"dataAgain", 2, 1, {4, 4, 0, 0, 0, 0, 8, 8, 9, 9}, {9, 8}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ArkivoSchemeTest, SwitchedOffMakesNothing)
{
    fSettings.Enabled = false;
    RunScheme(fSettings, Target(fDb), true, At(QDate(2026, 11, 2), 8));
    EXPECT_TRUE(ListBackups(fSettings.AbsoluteFolder(), fDb).isEmpty());
}

TEST_F(ArkivoSchemeTest, SettingsRoundTripThroughTheSettingsFile)
{
    EXPECT_TRUE(ReadArkivoSettings().Enabled);
    EXPECT_EQ(ReadArkivoSettings().Folder, QStringLiteral("data/backups"));
    TArkivoSettings s;
    s.Enabled = false;
    s.Folder = QStringLiteral("/srv/backups");
    s.Daily = 10;
    s.Weekly = 0;
    WriteArkivoSettings(s);
    const TArkivoSettings read = ReadArkivoSettings();
    EXPECT_FALSE(read.Enabled);
    EXPECT_EQ(read.Folder, s.Folder);
    EXPECT_EQ(read.AbsoluteFolder(), s.Folder);
    EXPECT_EQ(read.Daily, 10);
    EXPECT_EQ(read.Weekly, 0);
}

} // namespace
