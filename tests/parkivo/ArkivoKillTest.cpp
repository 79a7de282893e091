// Kill tables: the backup library's restore and its end-of-run backup, each run in a process of its own and killed
// (strace's fault injection) at one system call of its work; then the real program starts on what is left. After
// every row the database holds all its prescriptions — the old ones or the restored ones, never none — and the day's
// backup with prescriptions still exists.
#include "AppFolder.h"
#include "ArkivoScheme.h"
#include "ArkivoTestSupport.h"
#include "db/DatabaseFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <csignal>

using namespace parkivo;
using namespace arkivotest;

namespace {

constexpr int kRestored = 30; // prescriptions in the backup
constexpr int kOld = 12;      // prescriptions in the database the restore replaces

// A syscall to kill the process at: the `when`-th call of `syscall` (that touches one of `paths`, when given).
struct KillPoint
{
    const char* name;
    const char* syscall; // nullptr: not killed
    int when;
    std::vector<const char*> paths; // relative to the application folder
};

class KillTable : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
            << "strace is missing (scripts/install-deps.sh installs it)";
        apptest::InstallTools(app);
        // The first start makes the database and the user; the backup library comes afterwards, so that the backups
        // there are only the ones a row sets up.
        QString err;
        ASSERT_EQ(Start(err), 0) << err.toStdString();
        QDir().mkpath(app.File(QStringLiteral("system")));
        ASSERT_TRUE(QFile::link(testsupport::BuildAppDir() + QStringLiteral("/system/libpArkivo.so"),
                                app.File(QStringLiteral("system/libpArkivo.so"))));
    }

    QString Database() const { return app.File(QStringLiteral("data/ZORVIK_P.FDB")); }

    // The real program, unattended, its main window closed at once; answers the exit code.
    int Start(QString& err) const
    {
        QProcess process;
        process.setProcessEnvironment(apptest::ProgramEnvironment(app));
        process.start(
            testsupport::BuildAppDir() + QStringLiteral("/pZorvik"),
            {QStringLiteral("--unattended"), apptest::ConnectivityOption(), QStringLiteral("--quit-after-start")});
        if (!process.waitForStarted(10000))
            return -1;
        process.write("doctor\nsecret\n");
        process.closeWriteChannel();
        const bool ended = process.waitForFinished(120000);
        err = QString::fromUtf8(process.readAllStandardError());
        if (!ended) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // The library's work in its own process, killed at `kill`; answers whether it was killed there.
    bool RunKilled(const KillPoint& kill, const QStringList& args) const
    {
        QStringList strace{QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null")};
        if (kill.syscall) {
            for (const char* path : kill.paths)
                strace << QStringLiteral("-P") << app.File(QString::fromUtf8(path));
            strace
                << QStringLiteral("-e") << QStringLiteral("trace=%1").arg(QString::fromUtf8(kill.syscall))
                << QStringLiteral("-e")
                << QStringLiteral("inject=%1:signal=KILL:when=%2").arg(QString::fromUtf8(kill.syscall)).arg(kill.when);
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZORVIK_APP_DIR"), app.Path());
        child.setProcessEnvironment(env);
        child.start(QStringLiteral("strace"),
                    strace + QStringList{QStringLiteral("--"), QStringLiteral(PARKIVO_CHILD)} + args);
        EXPECT_TRUE(child.waitForFinished(120000));
        // strace ends as its child did: killed by the signal it delivered.
        return child.exitStatus() == QProcess::CrashExit || child.exitCode() == 128 + SIGKILL;
    }

    static int Prescriptions(const QString& file)
    {
        TFBConnectParams p = DefaultConnectParams();
        p.Database = file;
        auto db = TFBDatabase::Attach(p);
        auto q = db->Prepare(QStringLiteral("SELECT COUNT(*) FROM WHITE_RECIPES"));
        q->Execute();
        const int count = q->Value(0).toInt();
        db->Detach();
        return count;
    }

    // Keeps the first `count` prescriptions of `kRestored` (adding them first when missing).
    void SetPrescriptionCount(int count) const
    {
        TFBConnectParams p = DefaultConnectParams();
        p.Database = Database();
        auto db = TFBDatabase::Attach(p);
        auto insert = db->Prepare(QStringLiteral(
            "UPDATE OR INSERT INTO WHITE_RECIPES (ID, STATUS, NOMBER, NAME) VALUES (?, 0, ?, ?) MATCHING (ID)"));
        for (int i = 1; i <= kRestored; ++i) {
            insert->SetParam(0, i);
            insert->SetParam(1, i);
            insert->SetParam(2, QStringLiteral("Пациент %1").arg(i));
            insert->Execute();
        }
        auto trim = db->Prepare(QStringLiteral("DELETE FROM WHITE_RECIPES WHERE ID > ?"));
        trim->SetParam(0, count);
        trim->Execute();
        db->Commit();
    }

    QStringList Leftovers() const
    {
        QStringList left;
        for (const QString& folder : {app.File(QStringLiteral("data")), app.File(QStringLiteral("data/backups"))})
            left += QDir(folder).entryList({QStringLiteral(".parkivo-*"), QStringLiteral("*.restore-journal")},
                                           QDir::AllEntries | QDir::Hidden);
        return left;
    }

    testsupport::ScopedAppDir app;
};

class RestoreKill : public KillTable, public ::testing::WithParamInterface<KillPoint>
{
};

TEST_P(RestoreKill, LeavesTheOldOrTheRestoredDatabaseNeverNone)
{
    const KillPoint& kill = GetParam();
    SetPrescriptionCount(kRestored);
    const QString archive = app.File(QStringLiteral("data/backups/ZORVIK_P_manual_20261201-120000.tar.zst"));
    CreateBackup(Target(Database()), archive);
    SetPrescriptionCount(kOld);

    const bool killed = RunKilled(kill, {QStringLiteral("restore"), Database(), archive});
    EXPECT_EQ(killed, kill.syscall != nullptr);

    QString err;
    ASSERT_EQ(Start(err), 0) << err.toStdString();
    ASSERT_TRUE(QFileInfo::exists(Database())) << err.toStdString();
    const int count = Prescriptions(Database());
    // Before the journal the swap had not begun; from there on it is finished at the next start, which says so.
    const bool journalWritten = !(kill.syscall && QByteArray(kill.name) == "beforeTheJournal");
    EXPECT_EQ(count, journalWritten ? kRestored : kOld) << err.toStdString();
    const bool recovered = kill.syscall && journalWritten && QByteArray(kill.name) != "beforeTheWorkingFolderGoes";
    EXPECT_EQ(err.contains(QStringLiteral("довършено")), recovered) << err.toStdString();
    EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(u',').toStdString();
    // Whatever happened, the old database is kept whenever the restored one took its place.
    if (count == kRestored) {
        const QStringList kept = BeforeRestoreCopies(Database());
        ASSERT_EQ(kept.size(), 1);
        EXPECT_EQ(Prescriptions(kept.first()), kOld);
    }
}

// The swap: the journal gets its name (rename 1), the database moves aside (rename 2), the restored file takes its
// place (rename 3), the journal goes (unlink), the working folder goes (rmdir).
INSTANTIATE_TEST_SUITE_P(
    Table, RestoreKill,
    ::testing::Values(
        KillPoint{"beforeTheJournal", "renameat2", 1, {"data/ZORVIK_P.FDB", "data/ZORVIK_P.FDB.restore-journal"}},
        KillPoint{
            "beforeTheDatabaseMovesAside", "renameat2", 2, {"data/ZORVIK_P.FDB", "data/ZORVIK_P.FDB.restore-journal"}},
        KillPoint{"betweenTheRenames", "renameat2", 3, {"data/ZORVIK_P.FDB", "data/ZORVIK_P.FDB.restore-journal"}},
        KillPoint{"beforeTheJournalGoes", "unlink", 1, {"data/ZORVIK_P.FDB.restore-journal"}},
        KillPoint{"beforeTheWorkingFolderGoes", "rmdir", 1, {}}, KillPoint{"notKilled", nullptr, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

class BackupKill : public KillTable, public ::testing::WithParamInterface<KillPoint>
{
};

// The newest backup with prescriptions and how many it holds; 0 when there is none.
int NewestWithData(const QString& folder, const QString& database, QDate* day = nullptr)
{
    for (const TBackupFile& b : ListBackups(folder, database)) {
        const TBackupInfo info = ReadBackupInfo(b.File);
        if (info.Prescriptions > 0) {
            if (day)
                *day = b.Stamp.date();
            return int(info.Prescriptions);
        }
    }
    return 0;
}

TEST_P(BackupKill, KeepsTheDaysBackupWithPrescriptions)
{
    const KillPoint& kill = GetParam();
    SetPrescriptionCount(kRestored);
    TArkivoSettings settings = ReadArkivoSettings();
    settings.Daily = 2;
    settings.Weekly = 1;
    WriteArkivoSettings(settings);
    const QDate today = QDate::currentDate();
    // Last week's day and this morning: a daily and a weekly each.
    RunScheme(settings, Target(Database()), true, QDateTime(today.addDays(-7), QTime(8, 0)));
    RunScheme(settings, Target(Database()), false, QDateTime(today.addDays(-7), QTime(17, 0)));
    RunScheme(settings, Target(Database()), true, QDateTime(today, QTime(0, 1)));
    const QString folder = settings.AbsoluteFolder();

    EXPECT_EQ(RunKilled(kill, {QStringLiteral("scheme-end"), Database(),
                               QDateTime(today, QTime(0, 2)).toString(Qt::ISODate)}),
              kill.syscall != nullptr);
    // Every backup under its real name is whole: a killed run leaves only its working folder.
    for (const TBackupFile& b : ListBackups(folder, Database()))
        EXPECT_NO_THROW(ReadBackupInfo(b.File)) << b.File.toStdString();
    QDate day;
    EXPECT_EQ(NewestWithData(folder, Database(), &day), kRestored);
    EXPECT_EQ(day, today);

    QString err;
    ASSERT_EQ(Start(err), 0) << err.toStdString();
    EXPECT_EQ(Prescriptions(Database()), kRestored);
    EXPECT_EQ(NewestWithData(folder, Database()), kRestored);
    EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(u',').toStdString();
}

// The end-of-run backup: the write probe goes, the archive is written in a working folder and renamed into place (the
// one rename), the working folder is emptied, the morning's backup and what rotation drops are deleted (unlinks).
// Each of those calls is a row.
INSTANTIATE_TEST_SUITE_P(Table, BackupKill,
                         ::testing::Values(KillPoint{"rename1", "renameat2", 1, {}},
                                           KillPoint{"unlink1", "unlink", 1, {}}, KillPoint{"unlink2", "unlink", 2, {}},
                                           KillPoint{"unlink3", "unlink", 3, {}}, KillPoint{"unlink4", "unlink", 4, {}},
                                           KillPoint{"unlink5", "unlink", 5, {}}, KillPoint{"unlink6", "unlink", 6, {}},
                                           KillPoint{"notKilled", nullptr, 0, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
