#pragma once

// Accounts written straight into ACCOUNT (through the shared connection), for the login and users tests.

#include "db/Sql.h"

namespace accounttest {

// A user with the given stored password text, speciality 1051, "д-р <login>" as the full name; answers the ID.
inline int AddUser(const QString& login, const QString& storedPass, int active = 1, int nextNumber = 0)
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

inline QString StoredPass(int id)
{
    return ReadQueryValue(QStringLiteral("SELECT PASS FROM ACCOUNT WHERE ID = :ID"),
                          TParamList{{QStringLiteral("ID"), id}})
        .toString();
}

inline int AccountCount()
{
    return ReadQueryValue(QStringLiteral("SELECT COUNT(*) FROM ACCOUNT")).toInt();
}

} // namespace accounttest
