// The main window's backup and restore entries with the build's backup library in a real installation: a backup
// from the menu, a change, a restore from the menu — and the window works on the restored database afterwards.
#include "AccountFixture.h"
#include "GuiWait.h"
#include "InstallationFixture.h"
#include "accounts/PasswordHash.h"
#include "accounts/UserInfo.h"
#include "app/MainWindow.h"
#include "db/FBConnection.h"
#include "services/BackupRestoreTool.h"
#include "ui/Interaction.h"
#include "ui/MessageBox.h"

#include <QAbstractButton>
#include <QAction>
#include <QDialog>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

namespace {

// Every test here runs off-line unless it says otherwise.
const auto* const kOffline = ::testing::AddGlobalTestEnvironment(testsupport::OfflineEnvironment());

bool IsMessageBoxWith(QWidget* w, const QString& buttonText)
{
    auto* box = qobject_cast<QMessageBox*>(w);
    if (!box)
        return false;
    for (QAbstractButton* b : box->buttons())
        if (b->text() == buttonText)
            return true;
    return false;
}

void ClickButton(QWidget* w, const QString& text)
{
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
        if (b->text() == text) {
            b->click();
            return;
        }
    ADD_FAILURE() << "no button " << text.toStdString();
}

// Answers the message boxes the library's window shows, in order of their buttons.
void AnswerBoxes(const QStringList& buttons)
{
    for (const QString& button : buttons)
        testsupport::AnswerWhenShown([button](QWidget* w) { return IsMessageBoxWith(w, button); },
                                     [button](QWidget* w) { ClickButton(w, button); });
}

// Opens the library's window named `objectName` through `open`, presses `action` in it, then closes it.
void RunLibraryWindow(const QString& objectName, const QString& action, const std::function<void()>& open)
{
    bool seen = false;
    testsupport::AnswerWhenShown([objectName](QWidget* w) { return w->objectName() == objectName; },
                                 [&seen, action](QWidget* w) {
                                     seen = true;
                                     ClickButton(w, action);
                                     qobject_cast<QDialog*>(w)->reject();
                                 });
    open();
    EXPECT_TRUE(seen) << objectName.toStdString();
}

class MainWindowBackup : public apptest::TInstallationTest
{
protected:
    void SetUp() override
    {
        TInstallationTest::SetUp();
        QDir().mkpath(app.File(QStringLiteral("system")));
        ASSERT_TRUE(QFile::link(testsupport::BuildAppDir() + QStringLiteral("/system/libpArkivo.so"),
                                app.File(QStringLiteral("system/libpArkivo.so"))));
        ASSERT_NO_FATAL_FAILURE(LogInDoctor(7));
        const TFBConnectParams params = DefaultConnectParams();
        TFBConnection::InstanceFree();
        TBRTool::StartSchema(true, LocalDatabaseFile(), params.UserName, params.Password,
                             [](double, const QString&, TBRMode) {});
    }
    void TearDown() override
    {
        window.reset();
        TBRTool::InstanceFree();
        TInstallationTest::TearDown();
    }

    void Trigger(const QString& entry)
    {
        for (QAction* a : window->ServiceMenu()->actions())
            if (a->text() == entry) {
                a->trigger();
                return;
            }
        ADD_FAILURE() << "no menu entry " << entry.toStdString();
    }

    std::unique_ptr<TMainWindow> window;
};

TEST_F(MainWindowBackup, BackupAndRestoreFromTheMenuBringTheDataBack)
{
    window = std::make_unique<TMainWindow>(session);
    window->show();
    const int before = accounttest::AccountCount();

    AnswerBoxes({QStringLiteral("Добре")});
    RunLibraryWindow(QStringLiteral("ArkivoBackup"), QStringLiteral("Архивирай"),
                     [&] { Trigger(QStringLiteral("Архивиране")); });
    const QStringList manual =
        QDir(app.File(QStringLiteral("data/backups"))).entryList({QStringLiteral("*_manual_*.tar.zst")});
    ASSERT_EQ(manual.size(), 1);

    accounttest::AddUser(QStringLiteral("later"), HashPassword(QStringLiteral("p")));
    ASSERT_EQ(accounttest::AccountCount(), before + 1);

    // The first listed backup is chosen; every backup there was made before the new user.
    AnswerBoxes({QStringLiteral("Да"), QStringLiteral("Добре")});
    RunLibraryWindow(QStringLiteral("ArkivoRestore"), QStringLiteral("Възстанови"),
                     [&] { Trigger(QStringLiteral("Възстановяване")); });

    // The window reconnected to the restored file.
    EXPECT_TRUE(TFBConnection::HasInstance());
    EXPECT_EQ(accounttest::AccountCount(), before);
    EXPECT_EQ(
        QDir(app.File(QStringLiteral("data"))).entryList({QStringLiteral("ZORVIK_P.FDB.before-restore-*")}).size(), 1);
    EXPECT_TRUE(TMessageBox::TakeShownTexts().isEmpty());
}

} // namespace
