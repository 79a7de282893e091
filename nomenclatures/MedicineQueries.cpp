/*
 * Reads and updates the medicine table and the user's preferred medicines through parameterised
 * queries. ReadMedicineList and ReadMedicineInfo share ReadMedicineRow, which maps columns by
 * position, so both select every MEDICINE column to keep the leading ones in place. The preferred
 * flag comes from a left join restricted to the account. SetPreferredMedicine inserts or deletes
 * one link, and HasActiveMedicines checks whether any active row exists.
 */
#include "nomenclatures/MedicineQueries.h"

#include "db/Sql.h"

namespace {

TMedicineListInfo ReadMedicineRow(const TFBQuery& q)
{
    // MEDICINE keeps these thirteen columns first, in this order.
    const auto text = [&q](int column) { return q.Field(column).toString(); };
    TMedicineListInfo info;
    info.ID = q.Field(0).toInt();
    info.Name = text(1);
    info.FormID = q.Field(2).toInt();
    info.Form = text(3);
    info.PermitOwner = text(4);
    info.PermitNumber = text(5);
    info.Package = q.Field(6).toInt();
    info.PackageDescription = text(7);
    info.ATC = text(8);
    info.INN = text(9);
    // Any positive DIVISIBLE counts as divisible; a CL009 import writes 0 until CL026 sets it.
    info.Divisible = q.Field(10).toInt() > 0;
    info.NhifCode = text(11);
    info.DefaultDosageFormID = q.Field(12).toInt();
    return info;
}

} // namespace

std::vector<TMedicineListInfo> ReadMedicineList(int accountId, const QString& extraCondition, bool onlyPreferred)
{
    // The account filter sits in the ON clause, so medicines the account does not prefer still
    // appear, with preferred 0 from COALESCE. extraCondition follows the Active filter, so it must
    // begin with AND.
    const QString sql = QStringLiteral("SELECT m.*, COALESCE( p.ACCOUNT_ID,0) as preferred FROM MEDICINE m \r\n"
                                       " LEFT OUTER JOIN PREFERRED_MEDICATIONS p ON (m.ID = p.MEDICINE_ID AND "
                                       "p.ACCOUNT_ID = :ACCOUNT_ID )\r\nWHERE m.\"Active\" = 1 ") +
                        extraCondition + QStringLiteral("\r\n ORDER BY m.ID");
    std::vector<TMedicineListInfo> medicines;
    auto q = OpenQuery(sql, TParamList{{QStringLiteral("ACCOUNT_ID"), accountId}});
    // Looked up by name, because its position depends on how many columns m.* yields.
    const int preferredColumn = q->FindField(QStringLiteral("PREFERRED"));
    for (; !q->Eof(); q->Next()) {
        TMedicineListInfo medicine = ReadMedicineRow(*q);
        medicine.preferred = q->Field(preferredColumn).toInt() > 0;
        // The filter runs while reading rather than in SQL, so non-preferred rows are still
        // fetched.
        if (onlyPreferred && !medicine.preferred)
            continue;
        medicines.push_back(std::move(medicine));
    }
    q->Release();
    return medicines;
}

void SetPreferredMedicine(int medicineId, int accountId, bool preferred)
{
    const TParamList params{{QStringLiteral("MEDICINE_ID"), medicineId}, {QStringLiteral("ACCOUNT_ID"), accountId}};
    // An existing link is inserted again as it stands; whether that fails is left to the table's
    // constraints.
    if (preferred)
        ExecQuery(QStringLiteral("INSERT INTO PREFERRED_MEDICATIONS ( MEDICINE_ID, ACCOUNT_ID )\r\n VALUES( "
                                 ":MEDICINE_ID, :ACCOUNT_ID )"),
                  params);
    else
        ExecQuery(QStringLiteral("DELETE FROM PREFERRED_MEDICATIONS WHERE MEDICINE_ID = :MEDICINE_ID AND "
                                 "ACCOUNT_ID = :ACCOUNT_ID;"),
                  params);
}

TMedicineListInfo ReadMedicineInfo(int id)
{
    auto q = OpenQuery(QStringLiteral("SELECT * FROM MEDICINE WHERE ID = :ID"), TParamList{{QStringLiteral("ID"), id}});
    TMedicineListInfo info;
    // With no row, info keeps its defaults, so the caller sees ID 0 and empty texts.
    if (!q->Eof()) {
        info = ReadMedicineRow(*q);
        info.ID = id;
    }
    q->Release();
    return info;
}

bool HasActiveMedicines()
{
    // FIRST 1 stops at the first row; an empty result gives an invalid value, and so false.
    return ReadQueryValue(QStringLiteral("SELECT FIRST 1 1 FROM MEDICINE WHERE \"Active\" = 1")).isValid();
}
