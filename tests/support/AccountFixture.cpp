/*
 * Inserts accounts straight into ACCOUNT in a committed transaction and reads back a stored
 * password or the number of accounts, with each helper using its own statement.
 */
#include "AccountFixture.h"

namespace accounttest {

int AddUser(const QString& login, const QString& storedPass, int active, int nextNumber)
{
    TTransaction tx;
    // The ID answered is the one that RETURNING reports for the stored row, not the 0 written in
    // the statement.
    auto q = tx.Open(QStringLiteral("INSERT INTO ACCOUNT (ID, FULL_NAME, LOGIN, PASS, NEXTNOMER, \"Active\", "
                                    "SPECILAITY) VALUES (0, :NAME, :LOGIN, :PASS, :NEXT, :ACTIVE, '1051') "
                                    "RETURNING ID"),
                     TParamList{{QStringLiteral("NAME"), QStringLiteral("д-р ") + login},
                                {QStringLiteral("LOGIN"), login},
                                {QStringLiteral("PASS"), storedPass},
                                {QStringLiteral("NEXT"), nextNumber},
                                {QStringLiteral("ACTIVE"), active}});
    const int id = q->Field(0).toInt();
    // The query is released before the commit ends the transaction that it belongs to.
    q->Release();
    tx.Commit();
    return id;
}

QString StoredPass(int id)
{
    return ReadQueryValue(QStringLiteral("SELECT PASS FROM ACCOUNT WHERE ID = :ID"),
                          TParamList{{QStringLiteral("ID"), id}})
        .toString();
}

int AccountCount()
{
    // Counts every row, including inactive accounts.
    return ReadQueryValue(QStringLiteral("SELECT COUNT(*) FROM ACCOUNT")).toInt();
}

} // namespace accounttest
