/*
 * Loads user accounts and keeps the process-wide current user. LoadUserInfo reads every account
 * row whose login matches regardless of case and checks the password against each row in ID order.
 * When a match is on a clear-text stored password, it rewrites that password as a hash. ReadUser
 * maps the columns of kSelectUser by position. UpdateNextRecipeNumber advances the current user's
 * prescription counter in the database and then in memory.
 */
#include "app/UserInfo.h"

#include "app/UserInfoPassword.h"
#include "common/TextUtils.h"
#include "db/Sql.h"

#include <vector>

namespace {

// The password can no longer be compared inside the statement (it is hashed with a salt of its own per row):
// every row with the login is read, and the first whose password verifies is the user.
const QString kSelectUser = QStringLiteral("SELECT A.ID, A.FULL_NAME, A.LOGIN, A.PASS\r\n     , A.NOTE, A.UIN, "
                                           "P.PRACTICE, A.PHONE, A.SPECILAITY, A.NEXTNOMER\r\n"
                                           "     , A.RHIF, A.RHIF_REGION, A.NHIF_CODE\r\n     , A.PRACTICE_ID\r\n"
                                           "     , P.NAME, P.PRACTICE_UIC, P.PRACTICE_MANAGER, P.PRACTICE_BANK\r\n"
                                           "     , P.PRACTICE_BANK_ACCOUNT, P.PRACTICE_BANK_ACCOUNT_BIC \r\n"
                                           "  FROM ACCOUNT A LEFT JOIN PRACTICES P ON ( P.ID = A.PRACTICE_ID ) \r\n"
                                           " WHERE UPPER(A.LOGIN) = UPPER(:LOGIN)\r\n ORDER BY A.ID");

// The column indices follow the SELECT list of kSelectUser. Adding or reordering a column there
// means shifting every index here.
TUserInfo ReadUser(const TFBQuery& q)
{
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
    // A NEXTNOMER of zero, or a NULL one (which toInt reads as 0), becomes 1, so numbering starts
    // at 1.
    if (user.NextRecipeNumber == 0)
        user.NextRecipeNumber = 1;
    user.Sender = InterpretSpecialityAsSender(user.Speciality);
    return user;
}

} // namespace

TUserInfo& CurrentUser()
{
    // One instance lives for the whole process. ClearCurrentUser resets it by assignment, so
    // references taken from here stay valid.
    static TUserInfo user;
    return user;
}

void ClearCurrentUser()
{
    CurrentUser() = TUserInfo{};
}

bool LoadUserInfo(const QString& login, const QString& password, TUserInfo& userInfo)
{
    // Reset first, so a false answer leaves the caller with a default user rather than stale data.
    userInfo = TUserInfo{};
    std::vector<TUserInfo> candidates;
    {
        auto q = OpenQuery(kSelectUser, TParamList{{QStringLiteral("LOGIN"), login}});
        for (; !q->Eof(); q->Next())
            candidates.push_back(ReadUser(*q));
        q->Release(true);
    }
    // Rows come in ID order. If several accounts share a login that differs only in case, the
    // lowest ID whose password verifies wins.
    for (TUserInfo& candidate : candidates) {
        const TPasswordCheck check = CheckPassword(password, candidate.Passwd);
        if (check == TPasswordCheck::Mismatch)
            continue;
        // The hash replaces the clear text both in the row and in the returned user.
        if (check == TPasswordCheck::MatchClearText) {
            candidate.Passwd = HashPassword(password);
            ExecQuery(QStringLiteral("UPDATE ACCOUNT SET PASS = :PASS WHERE ID = :ID"),
                      TParamList{{QStringLiteral("PASS"), candidate.Passwd}, {QStringLiteral("ID"), candidate.ID}});
        }
        userInfo = std::move(candidate);
        return true;
    }
    return false;
}

void UpdateNextRecipeNumber()
{
    TUserInfo& user = CurrentUser();
    // Example: a counter of 41 writes 42. Memory is updated only after the UPDATE call returns.
    const int next = user.NextRecipeNumber + 1;
    ExecQuery(QStringLiteral("UPDATE ACCOUNT SET NEXTNOMER = :NEXTNOMER WHERE ID = :ID"),
              TParamList{{QStringLiteral("NEXTNOMER"), next}, {QStringLiteral("ID"), user.ID}});
    user.NextRecipeNumber = next;
}
