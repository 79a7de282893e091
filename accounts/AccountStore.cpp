/*
 * Reads and writes ACCOUNT rows through the shared SQL helpers: look-ups by login, the password
 * check with its one-time re-hash, account creation and update, and the users window's list and
 * activation switch. CreateAccount and UpdateAccount must answer an ID, so they go through
 * ReturnedId, which runs the statement in its own transaction and commits at once; the rest use
 * ExecQuery, ReadQueryValue or OpenQuery. ReadUser maps kSelectUser's column order onto TUserInfo,
 * so the two must change together. Authenticate chains FindUsersByLogin, SameLogin, CheckPassword,
 * MayLogIn and StorePassword in that order.
 */
#include "accounts/AccountStore.h"

#include "accounts/PasswordHash.h"
#include "common/Errors.h"
#include "common/TextUtils.h"
#include "db/Sql.h"

namespace {

// UPPER on both sides makes the database match case-insensitive. The LEFT JOIN keeps an account
// that has no practice, with its P columns null. ORDER BY A.ID fixes which candidate Authenticate
// tries first.
const QString kSelectUser = QStringLiteral("SELECT A.ID, A.FULL_NAME, A.LOGIN, A.PASS\r\n     , A.NOTE, A.UIN, "
                                           "P.PRACTICE, A.PHONE, A.SPECILAITY, A.NEXTNOMER\r\n"
                                           "     , A.RHIF, A.RHIF_REGION, A.NHIF_CODE\r\n     , A.PRACTICE_ID\r\n"
                                           "     , P.NAME, P.PRACTICE_UIC, P.PRACTICE_MANAGER, P.PRACTICE_BANK\r\n"
                                           "     , P.PRACTICE_BANK_ACCOUNT, P.PRACTICE_BANK_ACCOUNT_BIC \r\n"
                                           "  FROM ACCOUNT A LEFT JOIN PRACTICES P ON ( P.ID = A.PRACTICE_ID ) \r\n"
                                           " WHERE UPPER(A.LOGIN) = UPPER(:LOGIN)\r\n ORDER BY A.ID");

// Every value travels as a block parameter; the block's body sees them as its own variables.
const QString kStoreAccount =
    QStringLiteral("EXECUTE BLOCK ( AID INTEGER = :ID, ALOGIN VARCHAR(100) = :LOGIN, APASS VARCHAR(512) = :PASS, "
                   "AFULL_NAME VARCHAR(250) = :FULL_NAME, APRACTICE_ID INTEGER = :PRACTICE_ID )\r\n"
                   "RETURNS ( newID INTEGER ) AS BEGIN \r\n"
                   "UPDATE OR INSERT INTO ACCOUNT( ID, LOGIN, PASS, FULL_NAME, PRACTICE_ID, \"Active\" ) "
                   "VALUES( :AID, :ALOGIN, :APASS, :AFULL_NAME, :APRACTICE_ID, 1 ) \r\n"
                   " MATCHING(ID) RETURNING ID INTO newID;\r\n SUSPEND; \r\nEND");

// ID is sent as 0, and the ID the row is actually stored under comes back through RETURNING.
// Unlike kStoreAccount, which always writes 1, the "Active" value comes from the caller.
const QString kInsertAccount = QStringLiteral(
    "EXECUTE BLOCK ( ALOGIN VARCHAR(100) = :LOGIN, APASS VARCHAR(512) = :PASS, AFULL_NAME VARCHAR(250) = :FULL_NAME, "
    "AUIN VARCHAR(20) = :UIN, APHONE VARCHAR(100) = :PHONE, ASPECILAITY VARCHAR(20) = :SPECILAITY, "
    "ARHIF VARCHAR(20) = :RHIF, ARHIF_REGION VARCHAR(20) = :RHIF_REGION, ANHIF_CODE VARCHAR(20) = :NHIF_CODE, "
    "APRACTICE_ID INTEGER = :PRACTICE_ID, AACTIVE INTEGER = :ACTIVE )\r\n"
    "RETURNS ( newID INTEGER ) AS BEGIN \r\n"
    "INSERT INTO ACCOUNT( ID, LOGIN, PASS, FULL_NAME, UIN, PHONE, SPECILAITY, RHIF, RHIF_REGION, NHIF_CODE, "
    "PRACTICE_ID, \"Active\" ) VALUES ( 0, :ALOGIN, :APASS, :AFULL_NAME, :AUIN, :APHONE, :ASPECILAITY, :ARHIF, "
    ":ARHIF_REGION, :ANHIF_CODE, :APRACTICE_ID, :AACTIVE ) RETURNING ID INTO newID;\r\n SUSPEND; \r\nEND");

// The first value of a statement that returns one row at most, stored at once; 0 without a row.
int ReturnedId(const QString& sql, const TParamList& params)
{
    TTransaction transaction;
    auto q = transaction.Open(sql, params);
    // Eof means the statement answered no row; the caller then gets 0 rather than an error. The
    // value is read before Release and Commit.
    const int id = q->Eof() ? 0 : q->Field(0).toInt();
    q->Release();
    transaction.Commit();
    return id;
}

// Updates the account `id` and marks it active; answers its ID, 0 when the statement returned none.
int UpdateAccount(int id, const QString& login, const QString& storedPassword, const QString& fullName, int practiceId)
{
    return ReturnedId(kStoreAccount, TParamList{{QStringLiteral("ID"), id},
                                                {QStringLiteral("LOGIN"), login},
                                                {QStringLiteral("PASS"), storedPassword},
                                                {QStringLiteral("FULL_NAME"), fullName},
                                                {QStringLiteral("PRACTICE_ID"), practiceId}});
}

// kSelectUser does not fetch "Active", so each candidate's state is read with a statement of its
// own.
int ActiveOf(int id)
{
    return ReadQueryValue(QStringLiteral("SELECT \"Active\" FROM ACCOUNT WHERE ID = :ID"),
                          TParamList{{QStringLiteral("ID"), id}})
        .toInt();
}

TUserInfo ReadUser(const TFBQuery& q)
{
    // Column numbers follow kSelectUser's select list: 0 is ID, 1 to 12 are the account fields
    // through NHIF_CODE, 13 is PRACTICE_ID, and 14 to 19 are the practice's name, UIC, manager,
    // bank, account and BIC.
    const auto text = [&q](int column) { return q.Field(column).toString(); };
    TUserInfo user;
    user.ID = q.Field(0).toInt();
    user.Name = text(1);
    user.LoginName = text(2);
    user.Passwd = text(3);
    user.Note = text(4);
    user.UIN = text(5);
    user.Practice = text(6);
    user.Phone = text(7);
    user.Speciality = text(8);
    user.NextRecipeNumber = q.Field(9).toInt();
    user.rhif = text(10);
    user.rhifRegion = text(11);
    user.nhifCode = text(12);
    user.PracticeID = q.Field(13).toInt();
    user.PracticeName = text(14);
    user.PracticeUIC = text(15);
    user.PracticeManager = text(16);
    user.PracticeBank = text(17);
    user.PracticeBankAccount = text(18);
    user.PracticeBankAccountBIC = text(19);
    // A counter of 0 is read as 1, so a never-used account proposes prescription number 1.
    if (user.NextRecipeNumber == 0)
        user.NextRecipeNumber = 1;
    user.Sender = InterpretSpecialityAsSender(user.Speciality);
    return user;
}

} // namespace

std::vector<TUserInfo> FindUsersByLogin(const QString& login)
{
    std::vector<TUserInfo> users;
    auto q = OpenQuery(kSelectUser, TParamList{{QStringLiteral("LOGIN"), login}});
    for (; !q->Eof(); q->Next())
        users.push_back(ReadUser(*q));
    q->Release();
    return users;
}

std::optional<TUserInfo> Authenticate(const QString& login, const QString& password, TLoginEntry entry)
{
    // The password cannot be compared inside the statement (each row's hash has a salt of its own): every row
    // with the login is read, and the first whose password verifies is the user.
    for (TUserInfo& candidate : FindUsersByLogin(login)) {
        // The database matched with UPPER, while SameLogin compares with toLower, the rule the
        // login window and the server share. A row on which the two rules disagree is therefore
        // skipped.
        if (!SameLogin(login, candidate.LoginName))
            continue;
        const TPasswordCheck check = CheckPassword(password, candidate.Passwd);
        // The password is verified before "Active" is read, so a wrong password costs no second
        // statement. An account awaiting activation is refused only when entry is the login
        // window.
        if (check == TPasswordCheck::Mismatch || !MayLogIn(entry, ActiveOf(candidate.ID)))
            continue;
        // Example: row ID 3 "doc" has a different password and row ID 7 "DOC" holds the typed
        // password in clear text. Typing "Doc" skips 3, then re-hashes 7, and the returned record
        // carries the same hash the row now stores.
        if (check == TPasswordCheck::MatchClearText) {
            candidate.Passwd = HashPassword(password);
            StorePassword(candidate.ID, candidate.Passwd);
        }
        return std::move(candidate);
    }
    return std::nullopt;
}

int CreateAccount(const TNewAccount& account)
{
    // Checked before ReturnedId, so a clear-text password never reaches the INSERT statement.
    if (!IsPasswordHash(account.StoredPassword))
        throw EError(QStringLiteral("A new account's password must be stored as a hash."));
    return ReturnedId(kInsertAccount, TParamList{{QStringLiteral("LOGIN"), account.Login},
                                                 {QStringLiteral("PASS"), account.StoredPassword},
                                                 {QStringLiteral("FULL_NAME"), account.FullName},
                                                 {QStringLiteral("UIN"), account.UIN},
                                                 {QStringLiteral("PHONE"), account.Phone},
                                                 {QStringLiteral("SPECILAITY"), account.Speciality},
                                                 {QStringLiteral("RHIF"), account.rhif},
                                                 {QStringLiteral("RHIF_REGION"), account.rhifRegion},
                                                 {QStringLiteral("NHIF_CODE"), account.nhifCode},
                                                 {QStringLiteral("PRACTICE_ID"), account.PracticeID},
                                                 {QStringLiteral("ACTIVE"), account.Active}});
}

void StorePassword(int id, const QString& stored)
{
    ExecQuery(QStringLiteral("UPDATE ACCOUNT SET PASS = :PASS WHERE ID = :ID"),
              TParamList{{QStringLiteral("PASS"), stored}, {QStringLiteral("ID"), id}});
}

void StoreNextRecipeNumber(int id, int next)
{
    ExecQuery(QStringLiteral("UPDATE ACCOUNT SET NEXTNOMER = :NEXTNOMER WHERE ID = :ID"),
              TParamList{{QStringLiteral("NEXTNOMER"), next}, {QStringLiteral("ID"), id}});
}

bool AnyUserExists()
{
    // The statement answers 1 only when the table has a row; any other value counts as no user.
    return ReadQueryValue(QStringLiteral("SELECT FIRST(1) 1 FROM ACCOUNT")).toInt() == 1;
}

int FirstPracticeId()
{
    const QVariant first = ReadQueryValue(QStringLiteral("SELECT FIRST(1) ID FROM PRACTICES"));
    // The null test must come first, because toInt on a null value gives 0, not the fallback 1.
    return first.isNull() ? 1 : first.toInt();
}

void SaveLogin(TUserInfo& user, const QString& loginName, const QString& storedPassword)
{
    // A new account gets the first practice. An existing one keeps its own, which UpdateAccount
    // writes back unchanged.
    const int practiceId = user.ID == 0 ? FirstPracticeId() : user.PracticeID;
    int newId = 0;
    // The store runs before any field of user changes, so an exception from CreateAccount or
    // UpdateAccount leaves the record as it was.
    if (user.ID == 0) {
        TNewAccount account;
        account.Login = loginName;
        account.StoredPassword = storedPassword;
        account.FullName = user.Name;
        account.PracticeID = practiceId;
        newId = CreateAccount(account);
    } else {
        newId = UpdateAccount(user.ID, loginName, storedPassword, user.Name, practiceId);
    }
    // An answer of 0 keeps the record's old ID, so a new account whose statement returned no row
    // stays at ID 0.
    if (newId != 0)
        user.ID = newId;
    user.LoginName = loginName;
    user.Passwd = storedPassword;
    user.PracticeID = practiceId;
}

std::vector<TBaseUserInfo> ListUsers()
{
    std::vector<TBaseUserInfo> users;
    auto q =
        OpenQuery(QStringLiteral("SELECT ID, FULL_NAME, LOGIN, \"Active\" FROM ACCOUNT\r\n ORDER BY ID"), std::nullopt);
    for (; !q->Eof(); q->Next()) {
        TBaseUserInfo user;
        user.ID = q->Field(0).toInt();
        user.Name = q->Field(1).toString();
        user.UserName = q->Field(2).toString();
        // Because the test is Active > 0, both 0 and kAwaitingActivation list as inactive.
        user.Value = q->Field(3).toInt() > 0;
        users.push_back(std::move(user));
    }
    q->Release();
    return users;
}

void SetUserActive(int id, int active)
{
    ExecQuery(QStringLiteral("UPDATE ACCOUNT SET \"Active\" = :ACTIVE WHERE ID = :ID"),
              TParamList{{QStringLiteral("ACTIVE"), active}, {QStringLiteral("ID"), id}});
}
