// The account statements and the session of the logged-in doctor on real databases made with the installation check
// (the schema tool with "Initial"): finding a user by login and password, the re-hash of a clear-text password, the
// store statement of the user-name and password window, the users list and its activation.
#include "accounts/AccountStore.h"

#include "AccountFixture.h"
#include "AppFolder.h"
#include "TestSession.h"
#include "accounts/PasswordHash.h"
#include "accounts/UserInfo.h"
#include "common/Errors.h"
#include "db/FBConnection.h"
#include "db/Sql.h"

namespace {

using accounttest::AccountCount;
using accounttest::AddUser;
using accounttest::StoredPass;
using testsupport::ScopedAppDir;

// Each test gets a new application folder whose database is made by the installation check. The
// shared connection is freed afterwards, so the next test opens the database of its own folder.
class AccountDb : public ::testing::Test
{
protected:
    void SetUp() override { apptest::CreateInstallation(app); }
    void TearDown() override { TFBConnection::InstanceFree(); }

    // Reads the stored Active column of one ACCOUNT row by ID, so tests check the database and not
    // only the in-memory record.
    static int Active(int id)
    {
        return ReadQueryValue(QStringLiteral("SELECT \"Active\" FROM ACCOUNT WHERE ID = :ID"),
                              TParamList{{QStringLiteral("ID"), id}})
            .toInt();
    }

    ScopedAppDir app;
};

// LoadUserInfo matches the login ignoring case but the password exactly. On every refusal the
// record's ID stays 0, and an empty login with an empty password finds nobody.
TEST_F(AccountDb, UserNameIgnoresCaseAndPasswordDoesNot)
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
    // A new record for each case, so an accepted case cannot leave its ID for the next one.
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

// The loaded record carries the practice row that PRACTICE_ID points to, and the newly added
// user's NextRecipeNumber comes out as 1.
TEST_F(AccountDb, RecordCarriesTheUserAndPracticeAndNumberZeroBecomesOne)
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

    // Advancing through the session moves both the in-memory number (1 → 2) and the NEXTNOMER
    // column of the same row.
    testsupport::TTestSession session(user);
    session.AdvanceRecipeNumber();
    EXPECT_EQ(session.User().NextRecipeNumber, 2);
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT NEXTNOMER FROM ACCOUNT WHERE ID = :ID"),
                             TParamList{{QStringLiteral("ID"), id}})
                  .toInt(),
              2);
}

// The stored password is clear text here. The wrong case is refused and leaves the column
// untouched. The right password logs in and replaces the column with a hash, which the record's
// Passwd carries too.
TEST_F(AccountDb, ClearTextPasswordLogsInOnceAndIsThenStoredHashed)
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
    // After the re-hash, the original password still opens the account, now by verification.
    EXPECT_TRUE(LoadUserInfo(QStringLiteral("old"), QStringLiteral("plain"), user));
}

// An Active value of 0 does not stop LoadUserInfo from finding and accepting the user.
TEST_F(AccountDb, DeactivatedUserStillLogsIn)
{
    AddUser(QStringLiteral("retired"), HashPassword(QStringLiteral("p")), 0);
    TUserInfo user;
    EXPECT_TRUE(LoadUserInfo(QStringLiteral("retired"), QStringLiteral("p"), user));
}

// Both rows match the case-insensitive login. The one whose hash verifies the typed password is
// taken, here the row added second.
TEST_F(AccountDb, SameLoginTwiceTakesTheUserWhosePasswordVerifies)
{
    AddUser(QStringLiteral("twin"), HashPassword(QStringLiteral("first")));
    const int second = AddUser(QStringLiteral("TWIN"), HashPassword(QStringLiteral("second")));
    TUserInfo user;
    ASSERT_TRUE(LoadUserInfo(QStringLiteral("twin"), QStringLiteral("second"), user));
    EXPECT_EQ(user.ID, second);
}

// With no practice row, FirstPracticeId falls back to 1. SaveLogin on a record with ID 0 inserts
// an active row and fills the record's ID, PracticeID and LoginName.
TEST_F(AccountDb, FirstUserIsCreatedActiveWithTheFirstPracticeOrOne)
{
    EXPECT_FALSE(AnyUserExists());
    EXPECT_EQ(FirstPracticeId(), 1);
    TUserInfo first;
    SaveLogin(first, QStringLiteral("Първи"), HashPassword(QStringLiteral("парола")));
    EXPECT_NE(first.ID, 0);
    EXPECT_EQ(first.PracticeID, 1);
    EXPECT_EQ(first.LoginName, QStringLiteral("Първи"));
    EXPECT_TRUE(AnyUserExists());
    EXPECT_EQ(Active(first.ID), 1);
    EXPECT_TRUE(VerifyPassword(QStringLiteral("парола"), StoredPass(first.ID)));

    // Once a practice row exists, its ID (7) replaces the fallback for users created after it.
    ExecQuery(QStringLiteral("INSERT INTO PRACTICES (ID, PRACTICE, NAME) VALUES (7, '2201234567', 'ИП Здраве')"));
    EXPECT_EQ(FirstPracticeId(), 7);
    TUserInfo second;
    SaveLogin(second, QStringLiteral("втори"), HashPassword(QString()));
    EXPECT_EQ(second.PracticeID, 7);
    EXPECT_NE(second.ID, first.ID);
    EXPECT_EQ(AccountCount(), 2);
}

// CreateAccount throws EError for a password that is not a hash, and no row is written. With a
// hash, every given field is stored and read back by LoadUserInfo, and a PracticeID of 0 stays 0.
TEST_F(AccountDb, ANewAccountIsStoredActiveAndOnlyWithAHashedPassword)
{
    TNewAccount plain;
    plain.Login = QStringLiteral("plain");
    plain.StoredPassword = QStringLiteral("p");
    EXPECT_THROW(CreateAccount(plain), EError);
    EXPECT_EQ(AccountCount(), 0);

    const int id = CreateAccount(TNewAccount{.Login = QStringLiteral("Д-р.Иванов"),
                                             .StoredPassword = HashPassword(QStringLiteral("p")),
                                             .FullName = QStringLiteral("Д-р Иван Иванов"),
                                             .UIN = QStringLiteral("0123456789"),
                                             .Phone = QStringLiteral("02 123"),
                                             .Speciality = QStringLiteral("1051"),
                                             .rhif = QStringLiteral("22"),
                                             .rhifRegion = QStringLiteral("01"),
                                             .nhifCode = QStringLiteral("00"),
                                             .PracticeID = 0,
                                             .Active = 1});
    ASSERT_NE(id, 0);
    EXPECT_EQ(Active(id), 1);
    TUserInfo user;
    // Typed in lower case, the login still finds the row created with capitals.
    ASSERT_TRUE(LoadUserInfo(QStringLiteral("д-р.иванов"), QStringLiteral("p"), user));
    EXPECT_EQ(user.ID, id);
    const QStringList expected = {QStringLiteral("Д-р Иван Иванов"),
                                  QStringLiteral("0123456789"),
                                  QStringLiteral("02 123"),
                                  QStringLiteral("1051"),
                                  QStringLiteral("22"),
                                  QStringLiteral("01"),
                                  QStringLiteral("00")};
    EXPECT_EQ(
        QStringList({user.Name, user.UIN, user.Phone, user.Speciality, user.rhif, user.rhifRegion, user.nhifCode}),
        expected);
    EXPECT_EQ(user.PracticeID, 0);
}

// SaveLogin on a loaded record updates that same row. It stores the new login and hash, sets
// Active from 0 to 1 and updates the record's Passwd, and no row is added.
TEST_F(AccountDb, SavingAnExistingUserUpdatesItsRowAndMakesItActive)
{
    const int id = AddUser(QStringLiteral("doctor"), HashPassword(QStringLiteral("old")), 0);
    TUserInfo user;
    ASSERT_TRUE(LoadUserInfo(QStringLiteral("doctor"), QStringLiteral("old"), user));
    const QString hash = HashPassword(QStringLiteral("new"));
    SaveLogin(user, QStringLiteral("doctor.ivanov"), hash);
    EXPECT_EQ(user.ID, id);
    EXPECT_EQ(user.Passwd, hash);
    EXPECT_EQ(AccountCount(), 1);
    EXPECT_EQ(Active(id), 1);
    TUserInfo again;
    EXPECT_TRUE(LoadUserInfo(QStringLiteral("DOCTOR.IVANOV"), QStringLiteral("new"), again));
    // The stored name does not follow the change of login.
    EXPECT_EQ(again.Name, QStringLiteral("д-р doctor"));
}

// A login longer than the column makes the statement throw EError. Neither the in-memory record
// nor the stored password may take the new values.
TEST_F(AccountDb, FailedSaveLeavesTheRecordAndTheRowAsTheyWere)
{
    const int id = AddUser(QStringLiteral("doctor"), HashPassword(QStringLiteral("old")));
    TUserInfo user;
    ASSERT_TRUE(LoadUserInfo(QStringLiteral("doctor"), QStringLiteral("old"), user));
    const TUserInfo before = user;
    // Longer than the column: the statement fails.
    EXPECT_THROW(SaveLogin(user, QString(300, u'x'), HashPassword(QStringLiteral("new"))), EError);
    EXPECT_EQ(user.LoginName, before.LoginName);
    EXPECT_EQ(user.Passwd, before.Passwd);
    EXPECT_EQ(StoredPass(id), before.Passwd);
}

// ListUsers is empty on a new installation, and it lists rows in ID order with Value true for
// active users. SetUserActive changes the stored flag, and the next ListUsers shows it.
TEST_F(AccountDb, UsersAreListedInIdOrderAndToggled)
{
    EXPECT_TRUE(ListUsers().empty());
    const int a = AddUser(QStringLiteral("a"), HashPassword(QStringLiteral("p")));
    const int b = AddUser(QStringLiteral("b"), HashPassword(QStringLiteral("p")), 0);
    std::vector<TBaseUserInfo> users = ListUsers();
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0].ID, a);
    EXPECT_EQ(users[0].Name, QStringLiteral("д-р a"));
    EXPECT_EQ(users[0].UserName, QStringLiteral("a"));
    EXPECT_TRUE(users[0].Value);
    EXPECT_EQ(users[1].ID, b);
    EXPECT_FALSE(users[1].Value);

    SetUserActive(a, 0);
    SetUserActive(b, 1);
    users = ListUsers();
    EXPECT_FALSE(users[0].Value);
    EXPECT_TRUE(users[1].Value);
}

} // namespace
