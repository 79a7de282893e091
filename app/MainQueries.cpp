#include "app/MainQueries.h"

#include "app/MainRules.h"
#include "db/Sql.h"
#include "nomenclatures/Nomenclatures.h"

namespace {

// A missing middle name must not blank out the whole name: each part is taken as empty when NULL.
const QString kPatients = QStringLiteral(
    "SELECT COALESCE(w.NAME,'') || ' ' || COALESCE(w.MIDDLE_NAME,'') || ' ' || COALESCE(w.SURNAME,'') as Patient, "
    "w.IDN\r\n  FROM WHITE_RECIPES w WHERE w.DOCTOR_ID = :DOCTOR_ID\r\n GROUP BY 1, 2\r\n ORDER BY 1");

// The key RN puts the prescriptions newest first, each followed by its medicine lines by item ID. A prescription row
// has no ITEM_ID; a line row carries its prescription's RECIPE_ID and its own ITEM_ID, status -1 and its code, quantity
// and description in the NRN, IDN and Patient columns. The lines join only prescription rows, so the recursion ends
// after one step. The medicine text in the patient column is as long as a description; the column is declared wide
// enough for it.
const QString kPrescriptionTree = QStringLiteral(
    "WITH RECURSIVE T AS (\r\n SELECT A.* FROM ( \r\n   SELECT wr.ID as RECIPE_ID\r\n"
    "          , CAST( NULL AS INTEGER) as ITEM_ID\r\n"
    "          , CAST( LPAD( 999999- COALESCE( wr.ID, 0), 6,'0') AS VARCHAR(30)) as RN\r\n"
    "          , wr.ISSUE_DATE as \"Date\"\r\n"
    "          , CAST( COALESCE( wr.NRN,'') as VARCHAR(20))as NRN\r\n"
    "          , CAST( wr.IDN as VARCHAR(80)) as IDN\r\n"
    "          , CAST( COALESCE(wr.NAME,'')\r\n            || ' ' || COALESCE(wr.MIDDLE_NAME,'')\r\n"
    "            || ' ' || COALESCE(wr.SURNAME,'') AS VARCHAR(1100))\r\n          as \"Patient\"\r\n"
    "          , wr.Status\r\n"
    "          , wr.CITY || ', ' || wr.ADDRESS as \"Address\"\r\n"
    "          , wr.BIRTH_DATE as \"DateOfBirth\"\r\n          , wr.SUPPLEMENTS \r\n"
    "       FROM WHITE_RECIPES wr WHERE wr.IDN = :IDN and wr.DOCTOR_ID = :DOCTOR_ID\r\n"
    "      ORDER BY \"Patient\" ) A \r\n   UNION ALL\r\n   SELECT T.RECIPE_ID\r\n        , r.ID\r\n"
    "        , CAST( T.RN || '.' || LPAD( COALESCE( r.ID, 0), 6,'0') AS VARCHAR(30))\r\n        , NULL\r\n"
    "        , 'ЛП код : ' || CAST( r.MEDICATION_CODE as VARCHAR(10))\r\n"
    "        , COALESCE( 'бр. оп. : ' || CAST( r.PACKAGE_COUNT as VARCHAR(10)), '')\r\n"
    "        , 'описание : ' || COALESCE( r.MEDICATION_DESCRIPTION,'')\r\n        , -1\r\n"
    "        , NULL \r\n        , NULL \r\n        , r.NOTES \r\n    FROM WHITE_RECIPES_ITEMS r\r\n"
    " INNER JOIN T ON ( r.RECIPE_ID = T.RECIPE_ID AND T.ITEM_ID IS NULL )\r\n)"
    "  SELECT RECIPE_ID, ITEM_ID, \"Date\", NRN, IDN, \"Patient\"\r\n"
    "        , Status, \"Address\", \"DateOfBirth\",SUPPLEMENTS\r\n     FROM T\r\n ORDER BY RN");

const QString kDelete = QStringLiteral("DELETE FROM WHITE_RECIPES WHERE ID = :ID");

const QString kCopyHeader = QStringLiteral(
    "EXECUTE BLOCK ( ANOMBER INTEGER = :NOMBER, ASOURCE INTEGER = :SOURCE_ID ) RETURNS ( ID INT ) AS BEGIN \r\n"
    "INSERT INTO WHITE_RECIPES( ID, LRN, NRN, STATUS, NOMBER\r\n"
    "     , ISSUE_DATE, REPEAT_COUNTER, FINANCING_SOURCE, SUPPLEMENTS\r\n"
    "     , NOTE, IDN_TYPE, IDN, NAME, MIDDLE_NAME, SURNAME\r\n"
    "     , BIRTH_DATE, GENDER, COUNTRY_CODE, AREA_CODE, CITY, ADDRESS, DOCTOR_ID )\r\n"
    " SELECT 0 as ID, '' as LRN, '' as NRN, 0 as STATUS, :ANOMBER as NOMBER\r\n"
    "     , CURRENT_DATE AS ISSUE_DATE, REPEAT_COUNTER, FINANCING_SOURCE, SUPPLEMENTS\r\n"
    "     , NOTE, IDN_TYPE, IDN, NAME, MIDDLE_NAME, SURNAME\r\n"
    "     , BIRTH_DATE, GENDER, COUNTRY_CODE, AREA_CODE, CITY, ADDRESS, DOCTOR_ID \r\n"
    "   FROM WHITE_RECIPES \r\n  WHERE ID = :ASOURCE RETURNING ID INTO :ID; \r\n  SUSPEND;\r\nEND");

const QString kCopyItems = QStringLiteral(
    "INSERT INTO WHITE_RECIPES_ITEMS( ID, RECIPE_ID, MEDICATION_CODE, MEDICATION_DESCRIPTION,PACKAGE_COUNT, "
    "PHARMACEUTICAL_FORM,\r\n       DOSAGE_FORM, FREQUENCY_OF_USE,SINGLE_DOSE, PERIOD, PERIOD_UNIT, NOTES, "
    "BOUNDS_DURATION )\r\nSELECT GEN_ID(GEN_WHITE_RECEPE_ITEM_ID, 1) as ID, CAST(:NEW_ID AS INTEGER) as RECIPE_ID, "
    "MEDICATION_CODE, MEDICATION_DESCRIPTION,PACKAGE_COUNT, PHARMACEUTICAL_FORM,\r\n"
    "       DOSAGE_FORM, FREQUENCY_OF_USE,SINGLE_DOSE, PERIOD, PERIOD_UNIT, NOTES, BOUNDS_DURATION \r\n"
    "  FROM WHITE_RECIPES_ITEMS\r\n WHERE RECIPE_ID = :SOURCE_ID ORDER BY ID");

QString Text(const TFBQuery& q, int column)
{
    return q.Field(column).toString();
}

} // namespace

std::vector<TPatientLine> ListPatients(int doctorId)
{
    std::vector<TPatientLine> lines;
    auto q = OpenQuery(kPatients, TParamList{{QStringLiteral("DOCTOR_ID"), doctorId}});
    for (; !q->Eof(); q->Next())
        lines.push_back({Text(*q, 0), Text(*q, 1)});
    q->Release();
    return lines;
}

std::vector<TLoadRecord> LoadPrescriptionRows(const QString& idn, int doctorId, const QDate& today)
{
    std::vector<TLoadRecord> rows;
    auto q =
        OpenQuery(kPrescriptionTree, TParamList{{QStringLiteral("IDN"), idn}, {QStringLiteral("DOCTOR_ID"), doctorId}});
    for (; !q->Eof(); q->Next()) {
        TLoadRecord r;
        r.PrescriptionID = q->Field(0).toInt();
        if (q->Field(1).isNull()) {
            r.Kind = TTreeRowKind::Prescription;
        } else {
            r.Kind = TTreeRowKind::Line;
            r.LineID = q->Field(1).toInt();
        }
        const QDate date = q->Field(2).toDate();
        r.Date = date.isValid() ? date.toString(QStringLiteral("dd.MM.yyyy")) : QString();
        r.NRN = Text(*q, 3);
        r.IDN = Text(*q, 4);
        r.Patient = Text(*q, 5);
        r.Status = q->Field(6).toInt();
        r.Address = Text(*q, 7);
        r.Age = AgeOn(q->Field(8).toDate(), today);
        r.Supplements = Text(*q, 9);
        rows.push_back(r);
    }
    q->Release();
    // The code list is asked for only after the statement is done with: a download must not run inside it.
    for (TLoadRecord& r : rows)
        if (r.IsPrescription())
            r.StatusDescription = ReadNomenclatureAttr(QStringLiteral("CL002"), QString::number(r.Status), true);
    return rows;
}

QString ReadPrescriptionNrn(int prescriptionId)
{
    return ReadQueryValue(QStringLiteral("SELECT NRN FROM WHITE_RECIPES WHERE ID = :ID"),
                          TParamList{{QStringLiteral("ID"), prescriptionId}})
        .toString()
        .trimmed();
}

void DeletePrescription(int prescriptionId)
{
    ExecQuery(kDelete, TParamList{{QStringLiteral("ID"), prescriptionId}});
}

std::optional<int> CopyPrescription(int prescriptionId, int nextNumber)
{
    // The copy's header and lines are stored together or not at all.
    TTransaction transaction;
    auto header = transaction.Open(
        kCopyHeader, TParamList{{QStringLiteral("NOMBER"), nextNumber}, {QStringLiteral("SOURCE_ID"), prescriptionId}});
    const QVariant id = header->Eof() ? QVariant() : header->Field(0);
    header->Release();
    if (id.isNull())
        return std::nullopt;
    const int newId = id.toInt();
    transaction.Exec(kCopyItems,
                     TParamList{{QStringLiteral("NEW_ID"), newId}, {QStringLiteral("SOURCE_ID"), prescriptionId}});
    transaction.Commit();
    return newId;
}
