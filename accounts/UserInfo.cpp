/*
 * Adapts Authenticate to the login window's fill-a-record form, clearing the record first so that
 * a failed login leaves it empty.
 */
#include "accounts/UserInfo.h"

#include "accounts/AccountStore.h"

bool LoadUserInfo(const QString& login, const QString& password, TUserInfo& userInfo)
{
    userInfo = TUserInfo{};
    std::optional<TUserInfo> user = Authenticate(login, password, TLoginEntry::LoginWindow);
    if (!user)
        return false;
    userInfo = std::move(*user);
    return true;
}
