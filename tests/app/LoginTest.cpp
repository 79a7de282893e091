// Login, the first start, the user-name and password window and the users window, on real databases made
// with the installation check (the schema tool with "Initial"). Message boxes are answered in advance.
#include "app/Login.h"

#include "AppFolder.h"
#include "app/ChangeLogin.h"
#include "app/UserInfo.h"
#include "app/UserInfoPassword.h"
#include "app/Users.h"
#include "db/FBConnection.h"
#include "db/InstallationCheck.h"
#include "db/Sql.h"
#include "ui/DataFields.h"
#include "ui/Interaction.h"
#include "ui/MessageBox.h"

#include <QAbstractItemModelTester>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

using testsupport::ScopedAppDir;

class LoginDb : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qputenv("XDG_CONFIG_DIRS", app.File(QStringLiteral("config/machine")).toUtf8());
        qputenv("XDG_CONFIG_HOME", app.File(QStringLiteral("config/user")).toUtf8());
        SetInteraction(TInteraction::ti_Unattended);
        SetUnattendedLogin(std::nullopt);
        apptest::InstallTools(app);
        CheckForSetupInstallation();
        ClearCurrentUser();
        TMessageBox::TakeShownTexts();
        TLogin::SetOpenPractice({});
    }
    void TearDown() override
    {
        TLogin::SetOpenPractice({});
        ClearCurrentUser();
        TFBConnection::InstanceFree();
        SetInteraction(TInteraction::ti_Interactive);
        SetUnattendedLogin(std::nullopt);
    }

    static int AddUser(const QString& login, const QString& storedPass, int active = 1, int nextNumber = 0)
    {
        auto q = OpenQuery(QStringLiteral("INSERT INTO ACCOUNT (ID, FULL_NAME, LOGIN, PASS, NEXTNOMER, \"Active\", "
                                          "SPECILAITY) VALUES (0, :NAME, :LOGIN, :PASS, :NEXT, :ACTIVE, '1051') "
                                          "RETURNING ID"),
                           TParamList{{QStringLiteral("NAME"), QStringLiteral("д-р ") + login},
                                      {QStringLiteral("LOGIN"), login},
                                      {QStringLiteral("PASS"), storedPass},
                                      {QStringLiteral("NEXT"), nextNumber},
                                      {QStringLiteral("ACTIVE"), active}});
        const int id = q->Field(0).toInt();
        q->Release(true);
        return id;
    }
    static QString StoredPass(int id)
    {
        return ReadQueryValue(QStringLiteral("SELECT PASS FROM ACCOUNT WHERE ID = :ID"),
                              TParamList{{QStringLiteral("ID"), id}})
            .toString();
    }
    static int AccountCount() { return ReadQueryValue(QStringLiteral("SELECT COUNT(*) FROM ACCOUNT")).toInt(); }

    ScopedAppDir app;
};

TEST(PasswordHash, StoredTextNamesTheSchemeAndVerifiesOnlyTheSamePassword)
{
    const QString a = HashPassword(QStringLiteral("Тайна-1"));
    const QString b = HashPassword(QStringLiteral("Тайна-1"));
    EXPECT_TRUE(a.startsWith(QStringLiteral("pbkdf2-sha256$100000$")));
    EXPECT_NE(a, b); // a salt of its own
    EXPECT_FALSE(a.contains(QStringLiteral("Тайна")));
    EXPECT_EQ(CheckPassword(QStringLiteral("Тайна-1"), a), TPasswordCheck::Match);
    EXPECT_EQ(CheckPassword(QStringLiteral("тайна-1"), a), TPasswordCheck::Mismatch);
    EXPECT_EQ(CheckPassword(QString(), HashPassword(QString())), TPasswordCheck::Match);
    EXPECT_EQ(CheckPassword(QStringLiteral("x"), QStringLiteral("x")), TPasswordCheck::MatchClearText);
    for (const char* damaged :
         {"pbkdf2-sha256$", "pbkdf2-sha256$abc$AAAA$AAAA", "pbkdf2-sha256$999999999$AAAA$AAAA", "pbkdf2-sha256$1$$"})
        EXPECT_EQ(CheckPassword(QString::fromLatin1(damaged), QString::fromLatin1(damaged)), TPasswordCheck::Mismatch)
            << damaged;
}

TEST_F(LoginDb, UserNameIgnoresCaseAndPasswordDoesNot)
{
    const int id = AddUser(QStringLiteral("doctor"), HashPassword(QStringLiteral("Secret1")));
    struct Case
    {
        const char* login;
        const char* password;
        bool accepted;
    };
    const Case cases[] = {{"doctor", "Secret1", true},  {"DOCTOR", "Secret1", true},   {"Doctor", "secret1", false},
                          {"doctor", "SECRET1", false}, {"doctor2", "Secret1", false}, {"", "", false}};
    for (const Case& c : cases) {
        TUserInfo user;
        const QString login = QString::fromUtf8(c.login);
        const bool found = LoadUserInfo(login, QString::fromUtf8(c.password), user);
        EXPECT_EQ(IsLoginAccepted(found, login, user), c.accepted) << c.login << " / " << c.password;
        if (c.accepted)
            EXPECT_EQ(user.ID, id);
        else
            EXPECT_EQ(user.ID, 0);
    }
}

TEST_F(LoginDb, RecordCarriesTheUserAndPracticeAndNumberZeroBecomesOne)
{
    ExecQuery(QStringLiteral("INSERT INTO PRACTICES (ID, PRACTICE, NAME) VALUES (5, '2201234567', 'ИП Здраве')"));
    const int id = AddUser(QStringLiteral("doctor"), HashPassword(QStringLiteral("p")));
    ExecQuery(QStringLiteral("UPDATE ACCOUNT SET PRACTICE_ID = 5 WHERE ID = :ID"),
              TParamList{{QStringLiteral("ID"), id}});
    TUserInfo user;
    ASSERT_TRUE(LoadUserInfo(QStringLiteral("doctor"), QStringLiteral("p"), user));
    EXPECT_EQ(user.Name, QStringLiteral("д-р doctor"));
    EXPECT_EQ(user.PracticeID, 5);
    EXPECT_EQ(user.Practice, QStringLiteral("2201234567"));
    EXPECT_EQ(user.PracticeName, QStringLiteral("ИП Здраве"));
    EXPECT_EQ(user.NextRecipeNumber, 1);
    EXPECT_FALSE(user.Sender.isEmpty());

    CurrentUser() = user;
    UpdateNextRecipeNumber();
    EXPECT_EQ(CurrentUser().NextRecipeNumber, 2);
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT NEXTNOMER FROM ACCOUNT WHERE ID = :ID"),
                             TParamList{{QStringLiteral("ID"), id}})
                  .toInt(),
              2);
}

TEST_F(LoginDb, ClearTextPasswordLogsInOnceAndIsThenStoredHashed)
{
    const int id = AddUser(QStringLiteral("old"), QStringLiteral("plain"));
    TUserInfo user;
    EXPECT_FALSE(LoadUserInfo(QStringLiteral("old"), QStringLiteral("PLAIN"), user));
    EXPECT_EQ(StoredPass(id), QStringLiteral("plain"));

    ASSERT_TRUE(LoadUserInfo(QStringLiteral("old"), QStringLiteral("plain"), user));
    const QString stored = StoredPass(id);
    EXPECT_TRUE(IsPasswordHash(stored));
    EXPECT_EQ(user.Passwd, stored);
    // The clear text itself no longer opens the account, the password does.
    EXPECT_FALSE(LoadUserInfo(QStringLiteral("old"), stored, user));
    EXPECT_TRUE(LoadUserInfo(QStringLiteral("old"), QStringLiteral("plain"), user));
}

TEST_F(LoginDb, DeactivatedUserStillLogsIn)
{
    AddUser(QStringLiteral("retired"), HashPassword(QStringLiteral("p")), 0);
    TUserInfo user;
    EXPECT_TRUE(LoadUserInfo(QStringLiteral("retired"), QStringLiteral("p"), user));
}

TEST_F(LoginDb, SameLoginTwiceTakesTheUserWhosePasswordVerifies)
{
    AddUser(QStringLiteral("twin"), HashPassword(QStringLiteral("first")));
    const int second = AddUser(QStringLiteral("TWIN"), HashPassword(QStringLiteral("second")));
    TUserInfo user;
    ASSERT_TRUE(LoadUserInfo(QStringLiteral("twin"), QStringLiteral("second"), user));
    EXPECT_EQ(user.ID, second);
}

TEST_F(LoginDb, TwoFailuresLeaveOneAttemptAndTheThirdGivesUp)
{
    AddUser(QStringLiteral("doctor"), HashPassword(QStringLiteral("right")));
    TLoginWindow window;
    window.show();
    window.UserNameEdit()->setText(QStringLiteral("doctor"));
    window.PasswordEdit()->setText(QStringLiteral("wrong"));
    window.Submit();
    EXPECT_EQ(window.ErrorText(), QStringLiteral("Неправилно потребителско име или парола.\r\nИмате още 2 опита."));
    window.Submit();
    EXPECT_EQ(window.ErrorText(), QStringLiteral("Неправилно потребителско име или парола.\r\nИмате още 1 опита."));
    EXPECT_FALSE(window.ErrorLabel()->isHidden());
    EXPECT_TRUE(window.isVisible());
    window.Submit();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.result(), QDialog::Rejected);
    EXPECT_EQ(window.PasswdErrorCounter(), 0);
}

TEST_F(LoginDb, LoginWindowTextsAndEnterInThePasswordSubmits)
{
    AddUser(QStringLiteral("doctor"), HashPassword(QStringLiteral("right")));
    TLoginWindow window;
    window.show();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Вход"));
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("lblWelcome"))->text(),
              QStringLiteral("Добре дошли в \"Zorvik \u0420\""));
    EXPECT_TRUE(window.VersionLabel()->text().startsWith(QStringLiteral("Версия ")));
    EXPECT_EQ(window.PasswordEdit()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(window.findChild<QLabel*>(QStringLiteral("lblSupport"))
                    ->text()
                    .endsWith(QStringLiteral("или поискайте съдействие от Вашия дилър.")));

    window.UserNameEdit()->setText(QStringLiteral("Doctor"));
    window.PasswordEdit()->setText(QStringLiteral("right"));
    QTest::keyClick(window.PasswordEdit(), Qt::Key_Return);
    EXPECT_EQ(window.result(), QDialog::Accepted);
    EXPECT_FALSE(window.EmptyPassword());
}

TEST_F(LoginDb, FirstStartCreatesAnActiveUserWithAHashedPasswordThenLogsIn)
{
    SetUnattendedLogin(TUnattendedLogin{QStringLiteral("Първи"), QStringLiteral("парола")});
    std::vector<std::pair<bool, bool>> practiceCalls;
    TLogin::SetOpenPractice([&](bool newUser, bool exists) {
        practiceCalls.emplace_back(newUser, exists);
        return true;
    });
    const auto user = TLogin::Login();
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(user->LoginName, QStringLiteral("Първи"));
    EXPECT_EQ(CurrentUser().ID, user->ID);
    EXPECT_EQ(practiceCalls, (std::vector<std::pair<bool, bool>>{{false, false}}));
    // The help was opened first (it is missing in this folder).
    EXPECT_TRUE(TMessageBox::TakeShownTexts().contains(QStringLiteral("Липсва файлът с документацията!")));

    auto q = OpenQuery(QStringLiteral("SELECT LOGIN, PASS, \"Active\", PRACTICE_ID FROM ACCOUNT"), std::nullopt);
    ASSERT_FALSE(q->Eof());
    EXPECT_EQ(q->Field(0).toString(), QStringLiteral("Първи"));
    EXPECT_TRUE(IsPasswordHash(q->Field(1).toString()));
    EXPECT_TRUE(VerifyPassword(QStringLiteral("парола"), q->Field(1).toString()));
    EXPECT_EQ(q->Field(2).toInt(), 1);
    EXPECT_EQ(q->Field(3).toInt(), 1); // no practice yet
    q->Release(true);
}

TEST_F(LoginDb, FirstStartEndsWhenAStepIsGivenUp)
{
    // No answer for the user window: cancelled.
    EXPECT_FALSE(TLogin::Login().has_value());
    EXPECT_EQ(AccountCount(), 0);

    // The practice form cancelled: the user exists, but there is no login.
    SetUnattendedLogin(TUnattendedLogin{QStringLiteral("doctor"), QString()});
    TLogin::SetOpenPractice([](bool, bool) { return false; });
    EXPECT_FALSE(TLogin::Login().has_value());
    EXPECT_EQ(AccountCount(), 1);
    EXPECT_EQ(CurrentUser().LoginName, QStringLiteral("doctor"));
}

TEST_F(LoginDb, EmptyPasswordLogsInWithAWarning)
{
    AddUser(QStringLiteral("nopass"), HashPassword(QString()));
    SetUnattendedLogin(TUnattendedLogin{QStringLiteral("nopass"), QString()});
    ASSERT_TRUE(TLogin::Login().has_value());
    EXPECT_TRUE(TMessageBox::TakeShownTexts().contains(QStringLiteral("Няма въведена парола за достъп !")));
}

TEST_F(LoginDb, ChangePassForALoggedInUser)
{
    const int id = AddUser(QStringLiteral("doctor"), HashPassword(QStringLiteral("old")));
    ASSERT_TRUE(LoadUserInfo(QStringLiteral("doctor"), QStringLiteral("old"), CurrentUser()));
    TChangeLogin window;
    EXPECT_EQ(window.TitleLabel()->text(), QStringLiteral("Промяна на потребителско име и парола"));
    EXPECT_EQ(window.UserNameEdit()->text(), QStringLiteral("doctor"));
    EXPECT_FALSE(window.NewPasswdEdit()->isEnabled());

    window.OldPasswdEdit()->setText(QStringLiteral("OLD"));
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
    EXPECT_TRUE(window.ReWritePasswdEdit()->text().isEmpty());
    EXPECT_TRUE(VerifyPassword(QStringLiteral("old"), StoredPass(id)));

    window.UserNameEdit()->setText(QStringLiteral("doctor.ivanov"));
    window.ReWritePasswdEdit()->setText(QStringLiteral("new1"));
    EXPECT_TRUE(window.Save());
    EXPECT_EQ(CurrentUser().ID, id);
    EXPECT_TRUE(VerifyPassword(QStringLiteral("new1"), StoredPass(id)));
    TUserInfo again;
    EXPECT_TRUE(LoadUserInfo(QStringLiteral("DOCTOR.IVANOV"), QStringLiteral("new1"), again));
    EXPECT_EQ(AccountCount(), 1);
}

TEST_F(LoginDb, ChangePassKeepsThePasswordWhenOnlyTheNameChanges)
{
    const int id = AddUser(QStringLiteral("doctor"), HashPassword(QStringLiteral("old")));
    ASSERT_TRUE(LoadUserInfo(QStringLiteral("doctor"), QStringLiteral("old"), CurrentUser()));
    const QString before = StoredPass(id);
    TChangeLogin window;
    window.UserNameEdit()->setText(QStringLiteral("renamed"));
    EXPECT_TRUE(window.Save());
    EXPECT_EQ(StoredPass(id), before);
}

TEST_F(LoginDb, FirstUserLayoutAsksForNameAndOnePassword)
{
    TChangeLogin window;
    window.show();
    EXPECT_TRUE(window.FirstUser());
    EXPECT_EQ(window.height(), 269);
    EXPECT_EQ(window.TitleLabel()->text(), QStringLiteral("Въведете потребителско име и парола"));
    EXPECT_EQ(window.OldPasswdLabel()->text(), QStringLiteral("парола"));
    EXPECT_TRUE(window.Separator()->isHidden());
    EXPECT_TRUE(window.NewPasswdEdit()->isHidden());

    // The user name is required.
    EXPECT_FALSE(window.Save());
    EXPECT_TRUE(IsLabelMarkedMissing(window.findChild<QLabel*>(QStringLiteral("lblUserName"))));
    EXPECT_EQ(AccountCount(), 0);
}

TEST_F(LoginDb, UsersWindowNeverOffersTheButtonForTheCurrentUser)
{
    const int me = AddUser(QStringLiteral("me"), HashPassword(QStringLiteral("p")));
    const int other = AddUser(QStringLiteral("other"), HashPassword(QStringLiteral("p")));
    ASSERT_TRUE(LoadUserInfo(QStringLiteral("me"), QStringLiteral("p"), CurrentUser()));

    TUsers users;
    QAbstractItemModelTester tester(&users.Tree()->Model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    users.Tree()->SetSql(QString());
    users.resize(800, 500);
    users.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&users));
    EXPECT_EQ(users.CountLabel()->text(), QStringLiteral("Брой заредени елемента : 000002"));
    EXPECT_TRUE(users.OverlayButton()->isHidden());

    const auto click = [&](int id) {
        TNodeTree* node = users.Tree()->Storage().FindNode(QString::number(id));
        const QRect rect = users.Tree()->visualRect(users.Tree()->Model().IndexOf(node));
        QTest::mouseClick(users.Tree()->viewport(), Qt::LeftButton, {}, rect.center());
    };
    click(me);
    EXPECT_TRUE(users.AcceptButton()->isHidden());
    click(other);
    EXPECT_FALSE(users.AcceptButton()->isHidden());
    EXPECT_EQ(users.AcceptButton()->text(), QStringLiteral("Деактивиране"));

    TMessageBox::SetNextAnswer(QMessageBox::Yes);
    QTest::mouseClick(users.AcceptButton(), Qt::LeftButton);
    EXPECT_EQ(TMessageBox::TakeShownTexts(),
              QStringList{QStringLiteral("Потвърдете Деактивирането на този потребител")});
    EXPECT_TRUE(users.AcceptButton()->isHidden());
    EXPECT_TRUE(users.isVisible());
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT \"Active\" FROM ACCOUNT WHERE ID = :ID"),
                             TParamList{{QStringLiteral("ID"), other}})
                  .toInt(),
              0);
    const TNodeTree* node = users.Tree()->Storage().FindNode(QString::number(other));
    EXPECT_EQ(users.Tree()->Storage().ColumnText(*node, 3), QStringLiteral("( Деактивиран )"));

    click(other);
    EXPECT_EQ(users.AcceptButton()->text(), QStringLiteral("Активиране"));
    // Answered No: nothing changes.
    QTest::mouseClick(users.AcceptButton(), Qt::LeftButton);
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT \"Active\" FROM ACCOUNT WHERE ID = :ID"),
                             TParamList{{QStringLiteral("ID"), other}})
                  .toInt(),
              0);
}

TEST(UserToggle, CaptionsAndConfirmations)
{
    const TBaseUserInfo active{2, QStringLiteral("A"), QStringLiteral("a"), true};
    const TBaseUserInfo inactive{3, QStringLiteral("B"), QStringLiteral("b"), false};
    EXPECT_FALSE(UserToggleFor(nullptr, 1).Visible);
    EXPECT_FALSE(UserToggleFor(&active, 2).Visible);
    const TUserToggle off = UserToggleFor(&active, 1);
    EXPECT_EQ(off.Caption, QStringLiteral("Деактивиране"));
    EXPECT_EQ(off.NewActive, 0);
    const TUserToggle on = UserToggleFor(&inactive, 1);
    EXPECT_EQ(on.Confirmation, QStringLiteral("Потвърдете Активирането на този потребител"));
    EXPECT_EQ(on.NewActive, 1);
}

} // namespace
