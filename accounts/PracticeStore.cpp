/*
 * Writes the practice form's data: the practice row and the doctor's registration fields on
 * ACCOUNT, plus practice look-ups and a plain insert. StorePractice runs both of its statements in
 * one TTransaction and commits only after the second. AddPractice runs its insert in a transaction
 * of its own. Values reach the database as EXECUTE BLOCK or statement parameters.
 */
#include "accounts/PracticeStore.h"

#include "db/Sql.h"

namespace {

// Every value travels as a block parameter; the block's body sees them as its own variables.
const QString kStorePractice = QStringLiteral(
    "EXECUTE BLOCK ( AID INTEGER = :ID, APRACTICE VARCHAR(20) = :PRACTICE, AUIC VARCHAR(20) = :PRACTICE_UIC, "
    "ANAME VARCHAR(300) = :NAME, AMANAGER VARCHAR(250) = :MANAGER, ABANK VARCHAR(250) = :BANK, "
    "AACCOUNT VARCHAR(50) = :BANK_ACCOUNT, ABIC VARCHAR(20) = :BIC )\r\n"
    "RETURNS ( newID INTEGER ) AS BEGIN \r\n"
    "UPDATE OR INSERT INTO PRACTICES (ID, PRACTICE, PRACTICE_UIC, NAME \r\n"
    " , PRACTICE_MANAGER, PRACTICE_BANK, PRACTICE_BANK_ACCOUNT, PRACTICE_BANK_ACCOUNT_BIC ) \r\n"
    " VALUES( :AID, :APRACTICE, :AUIC, :ANAME, :AMANAGER, :ABANK, :AACCOUNT, :ABIC) MATCHING(ID) "
    "RETURNING ID INTO newID;\r\n SUSPEND; \r\nEND");

// The account is also tied to the practice the statement answered: a practice inserted under a new ID would
// otherwise be lost to the account at the next login.
const QString kUpdateAccount = QStringLiteral("UPDATE ACCOUNT SET \r\n UIN = :UIN \r\n , PHONE = :PHONE \r\n"
                                              " , FULL_NAME = :FULL_NAME \r\n , SPECILAITY = :SPECIALITY \r\n"
                                              " , NOTE = :NOTE \r\n , RHIF = :RHIF \r\n"
                                              " , RHIF_REGION = :RHIF_REGION \r\n , NHIF_CODE = :NHIF_CODE \r\n"
                                              " , PRACTICE_ID = :PRACTICE_ID \r\n"
                                              " WHERE ID  = :ID");

} // namespace

bool StorePractice(TUserInfo& user)
{
    // The practice and the account's tie to it are stored together.
    TTransaction transaction;
    // user.PracticeID is the match key: an existing ID updates that practice, and any other ID is
    // inserted with the values given.
    auto q = transaction.Open(kStorePractice, TParamList{{QStringLiteral("ID"), user.PracticeID},
                                                         {QStringLiteral("PRACTICE"), user.Practice},
                                                         {QStringLiteral("PRACTICE_UIC"), user.PracticeUIC},
                                                         {QStringLiteral("NAME"), user.PracticeName},
                                                         {QStringLiteral("MANAGER"), user.PracticeManager},
                                                         {QStringLiteral("BANK"), user.PracticeBank},
                                                         {QStringLiteral("BANK_ACCOUNT"), user.PracticeBankAccount},
                                                         {QStringLiteral("BIC"), user.PracticeBankAccountBIC}});
    // With no row or a null ID, the function returns before the account statement runs and without
    // Commit, so the account row is not written.
    const QVariant id = q->Eof() ? QVariant() : q->Field(0);
    q->Release();
    if (id.isNull())
        return false;
    const int practiceId = id.toInt();
    // Every registration field on the account, including FULL_NAME and NOTE, is overwritten with
    // what the record holds, empty values too.
    transaction.Exec(kUpdateAccount, TParamList{{QStringLiteral("UIN"), user.UIN},
                                                {QStringLiteral("PHONE"), user.Phone},
                                                {QStringLiteral("FULL_NAME"), user.Name},
                                                {QStringLiteral("SPECIALITY"), user.Speciality},
                                                {QStringLiteral("NOTE"), user.Note},
                                                {QStringLiteral("RHIF"), user.rhif},
                                                {QStringLiteral("RHIF_REGION"), user.rhifRegion},
                                                {QStringLiteral("NHIF_CODE"), user.nhifCode},
                                                {QStringLiteral("PRACTICE_ID"), practiceId},
                                                {QStringLiteral("ID"), user.ID}});
    transaction.Commit();
    // The record takes the new practice ID only after Commit returns, so an exception from either
    // statement leaves it unchanged.
    user.PracticeID = practiceId;
    return true;
}

bool PracticeExists(int practiceId)
{
    // COUNT(*) always answers one row, so an unknown ID gives 0 and therefore false.
    return ReadQueryValue(QStringLiteral("SELECT COUNT(*) FROM PRACTICES WHERE ID = :ID"),
                          TParamList{{QStringLiteral("ID"), practiceId}})
               .toInt() > 0;
}

int FindPracticeId(const QString& practice)
{
    // When several practices share the number, the first one the database returns is chosen; no
    // match gives 0.
    return ReadQueryValue(QStringLiteral("SELECT FIRST(1) ID FROM PRACTICES WHERE PRACTICE = :PRACTICE"),
                          TParamList{{QStringLiteral("PRACTICE"), practice}})
        .toInt();
}

int AddPractice(const QString& practice, const QString& practiceUic, const QString& name)
{
    TTransaction transaction;
    // No ID is sent: the row takes whatever ID the table gives, and RETURNING hands it back. The
    // value is read inside the transaction, before Commit.
    const int id =
        transaction
            .ReadValue(QStringLiteral("EXECUTE BLOCK ( APRACTICE VARCHAR(20) = :PRACTICE, APRACTICE_UIC VARCHAR(20) = "
                                      ":PRACTICE_UIC, ANAME VARCHAR(300) = :NAME )\r\n"
                                      "RETURNS ( newID INTEGER ) AS BEGIN \r\n"
                                      "INSERT INTO PRACTICES ( PRACTICE, PRACTICE_UIC, NAME ) VALUES ( :APRACTICE, "
                                      ":APRACTICE_UIC, :ANAME ) RETURNING ID INTO newID;\r\n SUSPEND; \r\nEND"),
                       TParamList{{QStringLiteral("PRACTICE"), practice},
                                  {QStringLiteral("PRACTICE_UIC"), practiceUic},
                                  {QStringLiteral("NAME"), name}})
            .toInt();
    transaction.Commit();
    return id;
}
