#pragma once

#include "accounts/UserInfo.h"

namespace testsupport {

// The doctor whose data the printing tests and benchmark print (account `id`, which need not exist).
inline TUserInfo PrintingDoctor(int id)
{
    return TUserInfo{.ID = id,
                     .Name = QStringLiteral("д-р Мария Иванова"),
                     .UIN = QStringLiteral("1300000001"),
                     .Phone = QStringLiteral("0888123456"),
                     .nhifCode = QStringLiteral("00"),
                     .Practice = QStringLiteral("2201234567"),
                     .PracticeName = QStringLiteral("АИППМП Здраве")};
}

} // namespace testsupport
