#pragma once

#include "accounts/UserInfo.h"

namespace testsupport {

// The doctor whose data the printing tests and benchmark print (account `id`, which need not exist).
inline TUserInfo PrintingDoctor(int id)
{
    TUserInfo user;
    user.ID = id;
    user.Name = QStringLiteral("д-р Мария Иванова");
    user.Practice = QStringLiteral("2201234567");
    user.PracticeName = QStringLiteral("АИППМП Здраве");
    user.nhifCode = QStringLiteral("00");
    user.UIN = QStringLiteral("1300000001");
    user.Phone = QStringLiteral("0888123456");
    return user;
}

} // namespace testsupport
