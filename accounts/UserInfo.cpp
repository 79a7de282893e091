#include "accounts/UserInfo.h"

#include "accounts/AccountStore.h"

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
    std::optional<TUserInfo> user = Authenticate(login, password, TLoginEntry::LoginWindow);
    if (!user)
        return false;
    userInfo = std::move(*user);
    return true;
}

void UpdateNextRecipeNumber()
{
    TUserInfo& user = CurrentUser();
    const int next = user.NextRecipeNumber + 1;
    StoreNextRecipeNumber(user.ID, next);
    user.NextRecipeNumber = next;
}
