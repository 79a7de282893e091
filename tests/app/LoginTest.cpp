// The login window, the first start, the user-name and password window and the users window, on real databases
// made with the installation check (the schema tool with "Initial"). Message boxes are answered in advance. The
// account rules and statements themselves are tested without windows in tests/accounts.
#include "app/Login.h"

#include "AccountFixture.h"
#include "AppFolder.h"
#include "KeyboardWalk.h"
#include "ScopedAppServices.h"
#include "SessionServerHost.h"
#include "TestSession.h"
#include "TestSupport.h"
#include "accounts/AccountStore.h"
#include "accounts/PasswordHash.h"
#include "accounts/UserInfo.h"
#include "app/ChangeLogin.h"
#include "app/Users.h"
#include "db/FBConnection.h"
#include "db/Sql.h"
#include "server/DServer.h"
#include "ui/DataFields.h"
#include "ui/Interaction.h"
#include "ui/MessageBox.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <functional>

namespace {

using accounttest::AccountCount;
using accounttest::AddUser;
using accounttest::StoredPass;
using testsupport::ScopedAppDir;
using testsupport::TRecordedPractice;
using testsupport::TScopedAppServices;

// Every test runs on a real database from a fresh installation folder. The program runs
// unattended, and its message boxes are recorded rather than shown.
class LoginDb : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Unattended mode makes TLogin::Login take its answers from SetUnattendedLogin and not
        // from a window. With no answer prepared, a step counts as cancelled.
        SetInteraction(TInteraction::ti_Unattended);
        SetUnattendedLogin(std::nullopt);
        apptest::CreateInstallation(app);
        // Draining the texts shown while the installation was made means a test's later
        // TakeShownTexts holds only the messages the test itself caused.
        TMessageBox::TakeShownTexts();
    }
    void TearDown() override
    {
        // Freeing the connection singleton stops this test's database connection from carrying
        // into the next test, which uses another folder.
        TFBConnection::InstanceFree();
        // Interactive mode and an empty prepared login are put back, so nothing this fixture set
        // stays in force after the test.
        SetInteraction(TInteraction::ti_Interactive);
        SetUnattendedLogin(std::nullopt);
    }

    // The integration server's remote logins go into the session, as the main window logs them in.
    static TDServer& Server(testsupport::TSessionServerHost& host)
    {
        // The host is set again on every call, because the tests free the server singleton with
        // InstanceFree after each message they send.
        TDServer::GetInstance().SetHost(&host);
        return TDServer::GetInstance();
    }

    ScopedAppDir app;
    // The session is declared before the host, and members are built in declaration order, so the
    // host is given a session that already exists.
    testsupport::TTestSession session;
    testsupport::TSessionServerHost host{session};
    // The practice step is recorded: each call goes into calls, and the value of answer decides
    // whether the step is accepted. The first-start tests read and set both.
    TRecordedPractice practice;
    // This member is declared after practice, so it is destroyed before practice and never points
    // at a destroyed object.
    TScopedAppServices services{practice};
};

TEST_F(LoginDb, TwoFailuresLeaveOneAttemptAndTheThirdGivesUp)
{
    AddUser(QStringLiteral("doctor"), HashPassword(QStringLiteral("right")));
    TLoginWindow window;
    window.show();
    window.UserNameEdit()->setText(QStringLiteral("doctor"));
    window.PasswordEdit()->setText(QStringLiteral("wrong"));
    window.Submit();
    // The error text is two lines joined by "\r\n". The first wrong password leaves 2 attempts.
    EXPECT_EQ(window.ErrorText(), QStringLiteral("Неправилно потребителско име или парола.\r\nИмате още 2 опита."));
    window.Submit();
    EXPECT_EQ(window.ErrorText(), QStringLiteral("Неправилно потребителско име или парола.\r\nИмате още 1 опита."));
    EXPECT_FALSE(window.ErrorLabel()->isHidden());
    EXPECT_TRUE(window.isVisible());
    // The third failure closes the window with Rejected and sets PasswdErrorCounter back to 0.
    window.Submit();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.result(), QDialog::Rejected);
    EXPECT_EQ(window.PasswdErrorCounter(), 0);
}

// The login window and the integration server's remote login decide with the one Authenticate: the same login
// rule (letter case ignored), the same password rule (exact; a clear-text password is accepted once and re-hashed).
// A deactivated account logs in through both; one that awaits its activation only through the server.
TEST_F(LoginDb, TheLoginWindowAndTheServerAcceptTheSameLogins)
{
    // Each case gives the login and password as typed, and whether the account "Doctor" / "Secret"
    // accepts them when activation is not in question.
    struct Case
    {
        const char* typedLogin;
        const char* typedPassword;
        bool accepted;
    };
    // The account is "Doctor" / "Secret".
    const Case cases[] = {
        {"Doctor", "Secret", true},  {"doctor", "Secret", true},  {"DOCTOR", "Secret", true},
        {"Doctor", "secret", false}, {"DOCTOR", "SECRET", false}, {"Doctorr", "Secret", false},
    };
    enum class TEntry
    {
        LoginWindow,
        Server
    };
    // 6 cases × 2 ways of storing the password × 3 activation states × 2 ways in gives 72 runs.
    // Each run starts on an ACCOUNT table that holds only the new account.
    for (const Case& c : cases)
        for (const bool clearText : {false, true})
            for (const int active : {1, 0, kAwaitingActivation})
                for (const TEntry entry : {TEntry::LoginWindow, TEntry::Server}) {
                    const QString login = QString::fromUtf8(c.typedLogin);
                    const QString password = QString::fromUtf8(c.typedPassword);
                    // The trace names the failing run, for example "DOCTOR / Secret, clear text,
                    // active 0, server".
                    SCOPED_TRACE(
                        QStringLiteral("%1 / %2, %3, active %4, %5")
                            .arg(login, password, clearText ? QStringLiteral("clear text") : QStringLiteral("hashed"))
                            .arg(active)
                            .arg(entry == TEntry::LoginWindow ? QStringLiteral("login window")
                                                              : QStringLiteral("server"))
                            .toStdString());
                    // Emptying ACCOUNT undoes the previous run: a password that was re-hashed, or
                    // an account the server created. It also makes AccountCount report only this
                    // run.
                    ExecQuery(QStringLiteral("DELETE FROM ACCOUNT"));
                    const QString stored =
                        clearText ? QStringLiteral("Secret") : HashPassword(QStringLiteral("Secret"));
                    const int id = AddUser(QStringLiteral("Doctor"), stored, active);
                    // Logging out ensures that session.User().ID can come only from this run's
                    // server login.
                    session.LogOut();

                    // 0 stands for no login; the window or the server sets it only on success.
                    int selected = 0;
                    if (entry == TEntry::LoginWindow) {
                        // The window is never shown: Submit alone decides, and result() gives the
                        // outcome.
                        TLoginWindow window;
                        window.UserNameEdit()->setText(login);
                        window.PasswordEdit()->setText(password);
                        window.Submit();
                        if (window.result() == QDialog::Accepted)
                            selected = window.UserInfo().ID;
                    } else {
                        // The typed values go into the JSON unescaped; none of the cases contains
                        // a quote or a backslash.
                        const QString reply = Server(host).ProcessMessage(
                            QStringLiteral(R"({"messageType":"dsmt_UserLogin","params":{"login":"%1","pass":"%2"}})")
                                .arg(login, password));
                        // The server answers dsmt_Ask whether it accepts the login or not. Success
                        // is read from the session user, not from this reply.
                        EXPECT_EQ(reply, QStringLiteral(R"({"messageType":"dsmt_Ask","params":{}})"));
                        selected = session.User().ID;
                        // A login the server does not accept becomes an account of its own.
                        EXPECT_EQ(AccountCount(), c.accepted ? 1 : 2);
                        TDServer::InstanceFree();
                    }
                    // Worked example: {"DOCTOR","Secret",true} with active == kAwaitingActivation
                    // is refused by the window but accepted by the server.
                    // {"Doctor","secret",false} is refused by both.
                    const bool accepted = c.accepted && (entry == TEntry::Server || active != kAwaitingActivation);
                    EXPECT_EQ(selected == id, accepted);
                    // Accepted clear text is stored hashed from then on; a refused attempt changes nothing.
                    if (accepted)
                        EXPECT_TRUE(IsPasswordHash(StoredPass(id)));
                    else
                        EXPECT_EQ(StoredPass(id), stored);
                }
}

TEST_F(LoginDb, AnAccountTheServerCreatedLogsInThroughTheWindowOnceActivated)
{
    const QString request =
        QStringLiteral(R"({"messageType":"dsmt_UserLogin","params":{"login":"remote","pass":"Secret"}})");
    EXPECT_EQ(Server(host).ProcessMessage(request), QStringLiteral(R"({"messageType":"dsmt_Ask","params":{}})"));
    // The server logged the new account into the session; its ID is the account it created.
    const int id = session.User().ID;
    TDServer::InstanceFree();
    ASSERT_NE(id, 0);
    session.LogOut();

    TUserInfo user;
    // The window's rule refuses this account until it is activated, even with the right password.
    EXPECT_FALSE(LoadUserInfo(QStringLiteral("remote"), QStringLiteral("Secret"), user));
    const std::vector<TBaseUserInfo> listed = ListUsers();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_FALSE(listed[0].Value); // the users window offers "Активиране"
    // Setting "Active" to 1 is all that activation takes; afterwards the window's rule accepts the
    // same login.
    SetUserActive(id, 1);
    EXPECT_TRUE(LoadUserInfo(QStringLiteral("remote"), QStringLiteral("Secret"), user));
    EXPECT_EQ(user.ID, id);
    // The server's own logins go on, activated or not.
    EXPECT_EQ(Server(host).ProcessMessage(request), QStringLiteral(R"({"messageType":"dsmt_Ask","params":{}})"));
    EXPECT_EQ(session.User().ID, id);
    TDServer::InstanceFree();
    // The second server login reused the existing account and did not create another.
    EXPECT_EQ(AccountCount(), 1);
}

TEST_F(LoginDb, LoginWindowTextsAndEnterInThePasswordSubmits)
{
    AddUser(QStringLiteral("doctor"), HashPassword(QStringLiteral("right")));
    TLoginWindow window;
    window.show();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Вход"));
    // The login window stays above other windows.
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("lblWelcome"))->text(),
              QStringLiteral("Добре дошли в \"Zorvik \u0420\""));
    EXPECT_TRUE(window.VersionLabel()->text().startsWith(QStringLiteral("Версия ")));
    EXPECT_EQ(window.PasswordEdit()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(window.findChild<QLabel*>(QStringLiteral("lblSupport"))
                    ->text()
                    .endsWith(QStringLiteral("или поискайте съдействие от Вашия дилър.")));

    // "Doctor" matches the stored "doctor" because logins ignore letter case, and "right" matches
    // exactly.
    window.UserNameEdit()->setText(QStringLiteral("Doctor"));
    window.PasswordEdit()->setText(QStringLiteral("right"));
    // Return in the password field submits, just as Submit() does.
    QTest::keyClick(window.PasswordEdit(), Qt::Key_Return);
    EXPECT_EQ(window.result(), QDialog::Accepted);
    // The password was not empty, so no empty-password warning applies.
    EXPECT_FALSE(window.EmptyPassword());
}

TEST_F(LoginDb, FirstStartCreatesAnActiveUserWithAHashedPasswordThenLogsIn)
{
    // The fixture's installation has no accounts, so Login takes the first-start path and fills in
    // the user window from this prepared answer.
    SetUnattendedLogin(TUnattendedLogin{QStringLiteral("Първи"), QStringLiteral("парола")});
    const auto user = TLogin::Login(session);
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(user->LoginName, QStringLiteral("Първи"));
    EXPECT_EQ(session.User().ID, user->ID);
    // The practice step ran exactly once, with both arguments false.
    EXPECT_EQ(practice.calls, (std::vector<std::pair<bool, bool>>{{false, false}}));
    // The help was opened first (it is missing in this folder).
    EXPECT_TRUE(TMessageBox::TakeShownTexts().contains(QStringLiteral("Липсва файлът с документацията!")));

    // OpenQuery is called with no parameters (std::nullopt).
    auto q = OpenQuery(QStringLiteral("SELECT LOGIN, PASS, \"Active\", PRACTICE_ID FROM ACCOUNT"), std::nullopt);
    ASSERT_FALSE(q->Eof());
    EXPECT_EQ(q->Field(0).toString(), QStringLiteral("Първи"));
    EXPECT_TRUE(IsPasswordHash(q->Field(1).toString()));
    EXPECT_TRUE(VerifyPassword(QStringLiteral("парола"), q->Field(1).toString()));
    EXPECT_EQ(q->Field(2).toInt(), 1);
    EXPECT_EQ(q->Field(3).toInt(), 1); // no practice yet
    // The query is released inside the test, before TearDown frees the connection it uses.
    q->Release();
}

TEST_F(LoginDb, FirstStartEndsWhenAStepIsGivenUp)
{
    // No answer for the user window: cancelled.
    EXPECT_FALSE(TLogin::Login(session).has_value());
    // Nothing is saved when the user window is cancelled.
    EXPECT_EQ(AccountCount(), 0);

    // The practice form cancelled: the user exists, but there is no login.
    SetUnattendedLogin(TUnattendedLogin{QStringLiteral("doctor"), QString()});
    practice.answer = false;
    EXPECT_FALSE(TLogin::Login(session).has_value());
    EXPECT_EQ(AccountCount(), 1);
    // Cancelling the practice form leaves both the saved account and the session's logged-in user
    // in place, even though Login returns no value.
    EXPECT_EQ(session.User().LoginName, QStringLiteral("doctor"));
}

TEST_F(LoginDb, EmptyPasswordLogsInWithAWarning)
{
    // The stored value is a hash of the empty password, so an empty entry matches it.
    AddUser(QStringLiteral("nopass"), HashPassword(QString()));
    SetUnattendedLogin(TUnattendedLogin{QStringLiteral("nopass"), QString()});
    ASSERT_TRUE(TLogin::Login(session).has_value());
    // The warning is only a message; the login still succeeds.
    EXPECT_TRUE(TMessageBox::TakeShownTexts().contains(QStringLiteral("Няма въведена парола за достъп !")));
}

TEST_F(LoginDb, ChangePassForALoggedInUser)
{
    const int id = AddUser(QStringLiteral("doctor"), HashPassword(QStringLiteral("old")));
    ASSERT_TRUE(session.LogInAs(QStringLiteral("doctor"), QStringLiteral("old")));
    TUserInfo own = session.User();
    TChangeLogin window(own);
    EXPECT_EQ(window.TitleLabel()->text(), QStringLiteral("Промяна на потребителско име и парола"));
    EXPECT_EQ(window.UserNameEdit()->text(), QStringLiteral("doctor"));
    // The new-password field stays disabled until the old password has been confirmed.
    EXPECT_FALSE(window.NewPasswdEdit()->isEnabled());

    // "OLD" differs from "old" only in case, and the password comparison is exact, so this is a
    // mismatch.
    window.OldPasswdEdit()->setText(QStringLiteral("OLD"));
    // Calling OldPasswordLeft stands for leaving the old-password field, which is when it is
    // checked.
    window.OldPasswordLeft();
    EXPECT_EQ(TMessageBox::TakeShownTexts(), QStringList{kOldPasswordMismatch});
    EXPECT_FALSE(window.NewPasswdEdit()->isEnabled());

    window.OldPasswdEdit()->setText(QStringLiteral("old"));
    window.OldPasswordLeft();
    EXPECT_TRUE(window.NewPasswdEdit()->isEnabled());
    EXPECT_TRUE(window.NewPasswdEdit()->FieldInfo().Required);

    // The new fields are now required: empty ones stop the save.
    EXPECT_FALSE(window.Save());
    EXPECT_EQ(TMessageBox::TakeShownTexts(), QStringList{kRequiredFieldsMessage});

    window.NewPasswdEdit()->setText(QStringLiteral("new1"));
    window.ReWritePasswdEdit()->setText(QStringLiteral("new2"));
    EXPECT_FALSE(window.Save());
    EXPECT_EQ(TMessageBox::TakeShownTexts(), QStringList{kNewPasswordsMismatch});
    // A mismatch clears only the repeat field. The stored password is still the old one.
    EXPECT_TRUE(window.ReWritePasswdEdit()->text().isEmpty());
    EXPECT_TRUE(VerifyPassword(QStringLiteral("old"), StoredPass(id)));

    // One save both renames the account and sets the new password.
    window.UserNameEdit()->setText(QStringLiteral("doctor.ivanov"));
    window.ReWritePasswdEdit()->setText(QStringLiteral("new1"));
    EXPECT_TRUE(window.Save());
    EXPECT_EQ(own.ID, id);
    EXPECT_TRUE(VerifyPassword(QStringLiteral("new1"), StoredPass(id)));
    TUserInfo again;
    // The new name is found in any letter case, together with the new password. The same row was
    // updated, so no second account exists.
    EXPECT_TRUE(LoadUserInfo(QStringLiteral("DOCTOR.IVANOV"), QStringLiteral("new1"), again));
    EXPECT_EQ(AccountCount(), 1);
}

TEST_F(LoginDb, ChangePassKeepsThePasswordWhenOnlyTheNameChanges)
{
    const int id = AddUser(QStringLiteral("doctor"), HashPassword(QStringLiteral("old")));
    ASSERT_TRUE(session.LogInAs(QStringLiteral("doctor"), QStringLiteral("old")));
    const QString before = StoredPass(id);
    TUserInfo own = session.User();
    TChangeLogin window(own);
    window.UserNameEdit()->setText(QStringLiteral("renamed"));
    EXPECT_TRUE(window.Save());
    // The stored hash is unchanged character for character, because empty new-password fields mean
    // no re-hash.
    EXPECT_EQ(StoredPass(id), before);
}

TEST_F(LoginDb, FirstUserLayoutAsksForNameAndOnePassword)
{
    // A TUserInfo left as default-constructed puts TChangeLogin into its first-user layout.
    TUserInfo first;
    TChangeLogin window(first);
    window.show();
    EXPECT_TRUE(window.FirstUser());
    // The first-user layout has a fixed height of 269 pixels.
    EXPECT_EQ(window.height(), 269);
    EXPECT_EQ(window.TitleLabel()->text(), QStringLiteral("Въведете потребителско име и парола"));
    // In this layout the old-password field is the one and only password, so the separator and the
    // new-password field are hidden.
    EXPECT_EQ(window.OldPasswdLabel()->text(), QStringLiteral("парола"));
    EXPECT_TRUE(window.Separator()->isHidden());
    EXPECT_TRUE(window.NewPasswdEdit()->isHidden());

    // The user name is required.
    EXPECT_FALSE(window.Save());
    // The save marks the user-name label as missing and writes no account.
    EXPECT_TRUE(IsLabelMarkedMissing(window.findChild<QLabel*>(QStringLiteral("lblUserName"))));
    EXPECT_EQ(AccountCount(), 0);
}

// Enter after the user name moves on to the password; it must not create the user without one. Enter in the
// password field then saves.
TEST_F(LoginDb, EnterAfterTheFirstUsersNameMovesToThePasswordAndSavesNothing)
{
    TUserInfo first;
    TChangeLogin window(first);
    window.show();
    // The window is made active so that the key clicks reach the focused field and
    // QApplication::focusWidget reports it.
    QApplication::setActiveWindow(&window);
    window.UserNameEdit()->setFocus();
    QTest::keyClicks(window.UserNameEdit(), QStringLiteral("doctor"));
    QTest::keyClick(window.UserNameEdit(), Qt::Key_Return);
    EXPECT_EQ(AccountCount(), 0);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(QApplication::focusWidget(), window.OldPasswdEdit());
    QTest::keyClicks(window.OldPasswdEdit(), QStringLiteral("secret"));
    // Return in the password field saves the first user and accepts the dialog.
    QTest::keyClick(window.OldPasswdEdit(), Qt::Key_Return);
    EXPECT_EQ(AccountCount(), 1);
    EXPECT_EQ(window.result(), int(QDialog::Accepted));
}

TEST_F(LoginDb, UsersWindowNeverOffersTheButtonForTheCurrentUser)
{
    const int me = AddUser(QStringLiteral("me"), HashPassword(QStringLiteral("p")));
    const int other = AddUser(QStringLiteral("other"), HashPassword(QStringLiteral("p")));
    ASSERT_TRUE(session.LogInAs(QStringLiteral("me"), QStringLiteral("p")));

    TUsers users;
    // With Fatal mode, any inconsistency the model shows while loading or on the clicks that
    // follow ends the test.
    QAbstractItemModelTester tester(&users.Tree()->Model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    users.Tree()->SetSql(QString());
    users.resize(800, 500);
    users.show();
    // Waiting until the window is exposed gives visualRect real positions, so the clicks below
    // land on their rows.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&users));
    // Two accounts are loaded, and the count is zero-padded to six digits.
    EXPECT_EQ(users.CountLabel()->text(), QStringLiteral("Брой заредени елемента : 000002"));
    EXPECT_TRUE(users.OverlayButton()->isHidden());

    // The helper finds a row by its ID as text, maps that node to a model index, and clicks the
    // centre of its rectangle in the viewport.
    const auto click = [&](int id) {
        TNodeTree* node = users.Tree()->Storage().FindNode(QString::number(id));
        const QRect rect = users.Tree()->visualRect(users.Tree()->Model().IndexOf(node));
        QTest::mouseClick(users.Tree()->viewport(), Qt::LeftButton, {}, rect.center());
    };
    click(me);
    // Selecting the logged-in user's own row hides the activation button.
    EXPECT_TRUE(users.AcceptButton()->isHidden());
    click(other);
    EXPECT_FALSE(users.AcceptButton()->isHidden());
    // The other account is active, so the button offers to deactivate it.
    EXPECT_EQ(users.AcceptButton()->text(), QStringLiteral("Деактивиране"));

    // The prepared Yes answers the confirmation box the next click opens.
    TMessageBox::SetNextAnswer(QMessageBox::Yes);
    QTest::mouseClick(users.AcceptButton(), Qt::LeftButton);
    EXPECT_EQ(TMessageBox::TakeShownTexts(),
              QStringList{QStringLiteral("Потвърдете Деактивирането на този потребител")});
    // After deactivating, the button is hidden again and the window stays open.
    EXPECT_TRUE(users.AcceptButton()->isHidden());
    EXPECT_TRUE(users.isVisible());
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT \"Active\" FROM ACCOUNT WHERE ID = :ID"),
                             TParamList{{QStringLiteral("ID"), other}})
                  .toInt(),
              0);
    const TNodeTree* node = users.Tree()->Storage().FindNode(QString::number(other));
    // Column 3 of the row now shows the deactivated state.
    EXPECT_EQ(users.Tree()->Storage().ColumnText(*node, 3), QStringLiteral("( Деактивиран )"));

    click(other);
    // Selecting the row again shows the opposite action for the now inactive account.
    EXPECT_EQ(users.AcceptButton()->text(), QStringLiteral("Активиране"));
    // Answered No: nothing changes.
    QTest::mouseClick(users.AcceptButton(), Qt::LeftButton);
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT \"Active\" FROM ACCOUNT WHERE ID = :ID"),
                             TParamList{{QStringLiteral("ID"), other}})
                  .toInt(),
              0);
}

} // namespace

// Each window of the login, walked with Tab from where it puts the focus: the fields from top to bottom, then the
// buttons from left to right, and round again; a screen reader names every stop.
TEST_F(LoginDb, TabVisitsEveryLoginWindowInVisualOrderAndEveryStopHasAName)
{
    AddUser(QStringLiteral("doctor"), HashPassword(QStringLiteral("old")));
    ASSERT_TRUE(session.LogInAs(QStringLiteral("doctor"), QStringLiteral("old")));
    TUserInfo first;
    // first is empty and gives the first-user layout; own is the logged-in user and gives the
    // change layout.
    TUserInfo own = session.User();
    // Each entry pairs a window's opener with the object names of its Tab stops, in order.
    const struct
    {
        const char* name;
        std::function<QDialog*()> open;
        QStringList stops;
    } windows[] = {
        {"login", [] { return new TLoginWindow; },
         testsupport::Utf8List({"edUserName", "edPassword", "btnLogin", "btnCancel"})},
        {"first user", [&] { return new TChangeLogin(first); },
         testsupport::Utf8List({"fUserName", "fOldPasswd", "btnSave", "btnCancel"})},
        // The new password opens once the old one is confirmed.
        {"user name and password", [&] { return new TChangeLogin(own); },
         testsupport::Utf8List({"fUserName", "fOldPasswd", "btnSave", "btnCancel"})},
        {"users", [] { return new TUsers; },
         testsupport::Utf8List({"edSearch", "btnSearch", "btnExpand", "btnExport", "tvTree", "btnClose"})},
    };
    for (const auto& window : windows) {
        SCOPED_TRACE(window.name);
        // The unique_ptr owns each dialog and deletes it before the next entry's dialog is opened.
        std::unique_ptr<QDialog> w(window.open());
        w->show();
        QApplication::setActiveWindow(w.get());
        // Waiting for activation makes the walk start from the field where the window itself puts
        // the focus.
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
        // The walk collects the object name of each widget that Tab reaches until it comes round
        // again.
        const QStringList stops = testsupport::WalkTabOrder();
        EXPECT_EQ(stops, window.stops) << stops.join(u' ').toStdString();
        testsupport::ExpectNamedStopsAndMnemonics(*w, stops);
        // Each dialog is hidden before the next opens, so only one window can take the focus at a
        // time.
        w->hide();
    }
}
