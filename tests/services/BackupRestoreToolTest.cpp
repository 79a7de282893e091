// The backup binding against the real backup library of the build (loaded from a fresh application folder),
// without it, and with a file that is not a library: the operations, the progress and the pop-up it drives.
#include "services/BackupRestoreTool.h"

#include "AppFolder.h"
#include "GuiWait.h"
#include "TestSupport.h"
#include "ui/SettingsForm.h"
#include "ui/ToolNotification.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTabWidget>
#include <QTableWidget>
#include <QWidget>
#include <memory>

namespace {

// Each test gets a fresh application folder. TearDown frees the TBRTool singleton and clears the
// notification factory, so the next test loads the library anew and builds its own pop-up.
class BackupRestoreToolTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        TBRTool::InstanceFree();
        TBRTool::SetNotificationFactory({});
    }

    void InstallLibrary()
    {
        // The library is linked from the build. MakeDatabase then creates the database at the path
        // Database() returns.
        QDir().mkpath(fApp.File(QStringLiteral("system")));
        ASSERT_TRUE(QFile::link(testsupport::BuildAppDir() + QStringLiteral("/system/libpArkivo.so"),
                                fApp.File(QStringLiteral("system/libpArkivo.so"))));
        apptest::MakeDatabase(Database(), false, QString(), QString());
    }

    QString Database() const { return fApp.File(QStringLiteral("data/ZORVIK_P.FDB")); }

    QStringList Backups(const QString& kind) const
    {
        // Archives are matched by kind, ZORVIK_P_<kind>_*.tar.zst, for example
        // ZORVIK_P_daily_*.tar.zst.
        return QDir(fApp.File(QStringLiteral("data/backups")))
            .entryList({QStringLiteral("ZORVIK_P_%1_*.tar.zst").arg(kind)}, QDir::Files);
    }

    // Every operation behaves as with the library absent.
    static void ExpectNoOperations(const QString& database)
    {
        // The callback must never be called, every form type must come back null, and MakeBackup
        // must answer false. StopSchema and InstanceFree must still be callable afterwards.
        bool called = false;
        TBRTool::StartSchema(true, database, QStringLiteral("sysdba"), QStringLiteral("secret"),
                             [&](double, const QString&, TBRMode) { called = true; });
        EXPECT_FALSE(called);
        for (const TFormTypes type : {ft_Setting, ft_Backup, ft_Restore})
            EXPECT_EQ(TBRTool::LoadForm(nullptr, type), nullptr);
        EXPECT_FALSE(TBRTool::MakeBackup(database, QStringLiteral("sysdba"), QStringLiteral("secret")));
        TBRTool::StopSchema();
        TBRTool::InstanceFree();
    }

    testsupport::ScopedAppDir fApp;
};

TEST_F(BackupRestoreToolTest, WithoutTheLibraryEveryOperationDoesNothing)
{
    EXPECT_FALSE(TBRTool::DLLExists());
    ExpectNoOperations(Database());
    // Without the library, not even the backups folder is created.
    EXPECT_FALSE(QDir(fApp.File(QStringLiteral("data/backups"))).exists());
}

TEST_F(BackupRestoreToolTest, AFileThatIsNoLibraryLeavesEveryEntryEmpty)
{
    // DLLExists only sees that the file is present. Loading fails, so every entry stays empty.
    ASSERT_TRUE(testsupport::WriteFileBytes(fApp.File(QStringLiteral("system/libpArkivo.so")), "not a library"));
    EXPECT_TRUE(TBRTool::DLLExists());
    ExpectNoOperations(Database());
}

TEST_F(BackupRestoreToolTest, MakeBackupWritesAnArchiveAndAnswersFailureWithoutLeakingThePassword)
{
    InstallLibrary();
    // The first backup succeeds and writes exactly one manual archive.
    EXPECT_TRUE(TBRTool::MakeBackup(Database(), QStringLiteral("sysdba"), QStringLiteral("qlotvynex")));
    EXPECT_EQ(Backups(QStringLiteral("manual")).size(), 1);

    const QString secret = QStringLiteral("Tajna-Parola-42");
    // The database is missing, so the backup fails. The log names the file, but the password
    // passed in must not appear in it.
    EXPECT_FALSE(TBRTool::MakeBackup(fApp.File(QStringLiteral("data/MISSING.FDB")), QStringLiteral("sysdba"), secret));
    const QString log = testsupport::ReadFileText(fApp.File(QStringLiteral("logs/pArkivo.log")));
    EXPECT_TRUE(log.contains(QStringLiteral("MISSING.FDB"))) << log.toStdString();
    EXPECT_FALSE(log.contains(secret));
}

TEST_F(BackupRestoreToolTest, StartSchemaReportsProgressToTheCallbackAndMakesTheDaysBackup)
{
    InstallLibrary();
    QList<double> seen;
    bool onlyBackup = true;
    TBRTool::StartSchema(true, Database(), QStringLiteral("sysdba"), QStringLiteral("qlotvynex"),
                         [&](double p, const QString&, TBRMode md) {
                             seen.append(p);
                             // The flag stays true only if every progress call reports md_Backup.
                             onlyBackup = onlyBackup && md == md_Backup;
                         });
    ASSERT_FALSE(seen.isEmpty());
    // Progress ends at exactly 100, and the values never decrease.
    EXPECT_EQ(seen.last(), 100.0);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_TRUE(onlyBackup);
    // The day's first start writes one daily and one weekly archive.
    EXPECT_EQ(Backups(QStringLiteral("daily")).size(), 1);
    EXPECT_EQ(Backups(QStringLiteral("weekly")).size(), 1);
    EXPECT_TRUE(TBRTool::GetInstance()->StartBeforeApp());
}

TEST_F(BackupRestoreToolTest, WithoutCallbackThePopUpShowsTheProgressAndFadesAfterwards)
{
    InstallLibrary();
    TToolNotification* popUp = nullptr;
    // TBRTool owns the returned pop-up. The test keeps only the raw pointer to inspect it.
    TBRTool::SetNotificationFactory([&] {
        auto made = std::make_unique<TToolNotification>();
        popUp = made.get();
        return made;
    });
    TBRTool::StartSchema(false, Database(), QStringLiteral("sysdba"), QStringLiteral("qlotvynex"));
    ASSERT_NE(popUp, nullptr);
    // The percentage is shown with two decimals, so the end reads "100.00 %".
    EXPECT_EQ(popUp->PercentLabel()->text(), QStringLiteral("100.00 %"));
    EXPECT_EQ(popUp->ModeLabel()->text(), QStringLiteral("Архивиране"));
    EXPECT_EQ(popUp->FileLabel()->text(), QStringLiteral("ZORVIK_P.FDB"));
    // The end notice came: the slide was finished, the pop-up is on its way out.
    EXPECT_EQ(popUp->Phase(), TToolNotification::TPhase::Fading);
    EXPECT_EQ(popUp->y(), popUp->SlideTarget());
    // The fade runs on the event loop, so events are processed until the pop-up reports Hidden.
    EXPECT_TRUE(testsupport::ProcessEventsUntil([&] { return popUp->Phase() == TToolNotification::TPhase::Hidden; }));
    EXPECT_FALSE(popUp->isVisible());

    // The day has its backup: a start has nothing to do and shows nothing.
    TBRTool::StartSchema(true, Database(), QStringLiteral("sysdba"), QStringLiteral("qlotvynex"));
    // The pop-up stays hidden, and the count of daily archives is still one.
    EXPECT_EQ(popUp->Phase(), TToolNotification::TPhase::Hidden);
    EXPECT_EQ(Backups(QStringLiteral("daily")).size(), 1);
}

TEST_F(BackupRestoreToolTest, FormsComeFromTheLibraryWithTheStoredDatabase)
{
    InstallLibrary();
    TBRTool::StartSchema(true, Database(), QStringLiteral("sysdba"), QStringLiteral("qlotvynex"),
                         [](double, const QString&, TBRMode) {});
    // The caller owns a form loaded without a parent, hence the unique_ptr.
    std::unique_ptr<QObject> restore(TBRTool::LoadForm(nullptr, ft_Restore));
    auto* dialog = qobject_cast<QDialog*>(restore.get());
    ASSERT_NE(dialog, nullptr);
    auto* list = dialog->findChild<QTableWidget*>(QStringLiteral("lstBackups"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->rowCount(), 2); // the day's daily and weekly backups

    std::unique_ptr<QObject> backup(TBRTool::LoadForm(nullptr, ft_Backup));
    EXPECT_NE(qobject_cast<QDialog*>(backup.get()), nullptr);

    QWidget tab;
    // This form gets the tab as its parent, which then owns it, so it is not wrapped.
    QObject* settings = TBRTool::LoadForm(&tab, ft_Setting);
    ASSERT_NE(qobject_cast<QWidget*>(settings), nullptr);
    EXPECT_EQ(settings->parent(), &tab);
}

TEST_F(BackupRestoreToolTest, BeforeAnyScheduleTheFormsWorkOnTheConfiguredDatabase)
{
    InstallLibrary();
    // MakeBackup alone, with no StartSchema, is enough for the restore form to find the configured
    // database and list its one archive.
    ASSERT_TRUE(TBRTool::MakeBackup(Database(), QStringLiteral("sysdba"), QStringLiteral("qlotvynex")));
    std::unique_ptr<QObject> restore(TBRTool::LoadForm(nullptr, ft_Restore));
    ASSERT_NE(restore, nullptr);
    auto* list = restore->findChild<QTableWidget*>(QStringLiteral("lstBackups"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->rowCount(), 1);
}

TEST_F(BackupRestoreToolTest, SettingsTabIsEmptyWithoutTheLibraryAndHoldsItsViewWithIt)
{
    // Tab 2 is the backup tab, as the first assertion below confirms.
    const auto backupTab = [](TSettings& form) { return form.Tabs()->widget(2); };
    {
        // This form lives in its own block, so it is destroyed before the library is installed and
        // the second form is built with it.
        TSettings form;
        ASSERT_EQ(form.Tabs()->tabText(2), QStringLiteral("Архивиране"));
        EXPECT_TRUE(backupTab(form)->findChildren<QWidget*>().isEmpty());
    }
    InstallLibrary();
    TSettings form;
    auto* view = backupTab(form)->findChild<QWidget*>(QStringLiteral("ArkivoSettings"));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->parent(), backupTab(form));
}

} // namespace
