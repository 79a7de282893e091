// The main window and the messages service end to end: after login the unread notice, the library started from
// the application folder fetching from the simulated service, and its count turned into the new-messages notice.

#include "AccountFixture.h"
#include "AppFolder.h"
#include "GuiWait.h"
#include "Simulator.h"
#include "TestSession.h"
#include "TestSupport.h"
#include "accounts/PasswordHash.h"
#include "accounts/UserInfo.h"
#include "app/MainWindow.h"
#include "common/Connectivity.h"
#include "common/IniFile.h"
#include "db/FBConnection.h"
#include "db/Sql.h"
#include "services/Noticor.h"
#include "ui/Interaction.h"
#include "ui/MessageBox.h"
#include "ui/NoticorNotification.h"

#include <QCoreApplication>
#include <QFile>

namespace {

// Each test gets an unattended, off-line installation, a logged-in doctor and two stored messages
// of type 2, which the window later announces as unread. TearDown destroys the window first, then
// the notice service and notification singletons, then the connection.
class MainWindowMessages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetInteraction(TInteraction::ti_Unattended);
        SetAssumedOnline(false);
        apptest::CreateInstallation(fApp);
        TMessageBox::TakeShownTexts();
        accounttest::AddUser(QStringLiteral("doctor"), HashPassword(QStringLiteral("p")));
        ASSERT_TRUE(fSession.LogInAs(QStringLiteral("doctor"), QStringLiteral("p")));
        // Two rows give the "2 unread" text checked after the window is shown.
        for (int id : {1, 2})
            ExecQuery(QStringLiteral("INSERT INTO NOTICOR (ID, TOPIC, MESSAGE_TYPE) VALUES (:ID, :TOPIC, 2)"),
                      TParamList{{QStringLiteral("ID"), id}, {QStringLiteral("TOPIC"), QStringLiteral("Стара")}});
    }
    void TearDown() override
    {
        fWindow.reset();
        TNoticor::FreeInstance();
        TNoticorNotification::FreeInstance();
        TFBConnection::InstanceFree();
        SetInteraction(TInteraction::ti_Interactive);
        SetAssumedOnline(std::nullopt);
    }

    // Processes events for up to 60000 ms until a notification exists and shows exactly the given
    // text. Returns false if the time runs out.
    static bool Shows(const QString& text)
    {
        return testsupport::ProcessEventsUntil(
            [&] {
                const TNoticorNotification* n = TNoticorNotification::Instance();
                return n && n->MessageText() == text;
            },
            60000);
    }

    testsupport::ScopedAppDir fApp;
    testsupport::TTestSession fSession;
    std::unique_ptr<TMainWindow> fWindow;
};

// The simulator returns three messages, and the settings file points the notice endpoint and CA
// file at it. The library is linked into the installation's system folder. When the window opens
// it first shows the count for the two stored rows, then starts the service with a 1200-second
// work time and the user's practice. The fetched messages raise the "3 new" notice, and the table
// holds 2 + 3 = 5 rows.
TEST_F(MainWindowMessages, NewMessagesFromTheServiceAreAnnouncedAfterTheUnreadOnes)
{
    testsupport::TSimulator sim;
    ASSERT_TRUE(sim.Start()) << sim.Error().toStdString();
    // The messages are of types 1 and 2, and all three are counted as new.
    sim.Control(R"({"noticor": {"messages": [{"id": 11, "type": 1, "topic": "А"}, {"id": 12, "type": 2,
                 "topic": "Б"}, {"id": 13, "type": 2, "topic": "В"}]}})");
    TIniFile ini(fApp.File(QStringLiteral("pSettings.ini")));
    ini.WriteString(QStringLiteral("endpoints"), QStringLiteral("noticorHost"),
                    QStringLiteral("127.0.0.1:%1").arg(sim.Port()));
    ini.WriteString(QStringLiteral("tls"), QStringLiteral("caFile"), sim.CaFile());
    // The settings are written to the file before the window is created and reads them.
    ini.UpdateFile();
    QDir().mkpath(fApp.File(QStringLiteral("system")));
    ASSERT_TRUE(QFile::link(testsupport::BuildAppDir() + QStringLiteral("/system/libNoticor.so"),
                            fApp.File(QStringLiteral("system/libNoticor.so"))));

    fWindow = std::make_unique<TMainWindow>(fSession);
    fWindow->show();
    ASSERT_NE(TNoticorNotification::Instance(), nullptr);
    EXPECT_EQ(TNoticorNotification::Instance()->MessageText(), QStringLiteral("Имате 2 непрочетени съобщения."));
    ASSERT_TRUE(TNoticor::HasInstance());
    EXPECT_TRUE(TNoticor::GetInstance()->Running());
    EXPECT_EQ(TNoticor::GetInstance()->WorkTimeInSec(), 1200u);
    EXPECT_EQ(TNoticor::GetInstance()->Params().practice, fSession.User().Practice);

    EXPECT_TRUE(Shows(QStringLiteral("Имате 3 нови съобщения.")));
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT COUNT(*) FROM NOTICOR")).toInt(), 5);
}

// With no library linked, the service exists but does not run, and the window still opens.
TEST_F(MainWindowMessages, AFetchWithoutNewMessagesShowsNothing)
{
    // No library in this folder: the service is absent and the window still starts.
    fWindow = std::make_unique<TMainWindow>(fSession);
    fWindow->show();
    EXPECT_FALSE(TNoticor::GetInstance()->Running());
    auto* receiver = fWindow->findChild<TWindowMessageReceiver*>();
    ASSERT_NE(receiver, nullptr);
    // Waits up to 30 s until no notification is shown, so that the next checks start from none.
    ASSERT_TRUE(testsupport::ProcessEventsUntil([] { return TNoticorNotification::Instance() == nullptr; }, 30000));

    // The fourth argument carries the count. With 0 nothing appears even after the posted message
    // has been processed; with 1 the singular text appears.
    PostWindowMessage(receiver, kWmNoticorNewMessages, 0, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(TNoticorNotification::Instance(), nullptr);
    PostWindowMessage(receiver, kWmNoticorNewMessages, 0, 1);
    EXPECT_TRUE(Shows(QStringLiteral("Имате едно ново съобщение.")));
}

} // namespace
