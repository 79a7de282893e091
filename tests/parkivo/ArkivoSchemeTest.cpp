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
