#include "accounts/UserInfo.h"

#include "accounts/AccountStore.h"
#include "accounts/PasswordHash.h"

TUserInfo& CurrentUser()
{
    static TUserInfo user;
    return user;
}

void ClearCurrentUser()
{
    CurrentUser() = TUserInfo{};
}

bool LoadUserInfo(const QString& login, const QString& password, TUserInfo& userInfo)
{
    userInfo = TUserInfo{};
    // The password can no longer be compared inside the statement (each row's hash has a salt of its own):
    // every row with the login is read, and the first whose password verifies is the user.
    for (TUserInfo& candidate : FindUsersByLogin(login)) {
        const TPasswordCheck check = CheckPassword(password, candidate.Passwd);
        if (check == TPasswordCheck::Mismatch)
            continue;
        if (check == TPasswordCheck::MatchClearText) {
            candidate.Passwd = HashPassword(password);
            StorePassword(candidate.ID, candidate.Passwd);
        }
        userInfo = std::move(candidate);
        return true;
    }
    return false;
}

void UpdateNextRecipeNumber()
{
    TUserInfo& user = CurrentUser();
    const int next = user.NextRecipeNumber + 1;
    StoreNextRecipeNumber(user.ID, next);
    user.NextRecipeNumber = next;
}
