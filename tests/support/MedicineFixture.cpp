/*
 * Seeds the test database with four MEDICINE rows and two PREFERRED_MEDICATIONS links, and tests
 * whether a given link exists. Both steps go through ExecQuery with named parameters.
 */
#include "MedicineFixture.h"

namespace medicinetest {

void AddMedicines()
{
    // Each row is ID, NAME, FORM_ID and DIVISIBLE as text, converted to int when bound. The form
    // text, NHIF_CODE and default dosage form are the same literals for every row.
    const char* rows[][4] = {{"101", "Аспирин 500 mg", "1", "1"},
                             {"102", "Парацетамол 500 mg", "1", "0"},
                             {"103", "Витамин C", "0", "0"},
                             {"104", "Спрян продукт", "1", "0"}};
    // ACTIVE is derived from the name: only row 104, whose name starts with the checked prefix, is
    // stored as 0.
    for (const auto& r : rows)
        ExecQuery(QStringLiteral("INSERT INTO MEDICINE (ID, NAME, FORM_ID, FORM, DIVISIBLE, NHIF_CODE, "
                                 "DEFAULT_DOSAGE_FORM_ID, \"Active\") VALUES (:ID, :NAME, :FORM_ID, 'таблетка', "
                                 ":DIVISIBLE, 'NH1', 4, :ACTIVE)"),
                  TParamList{
                      {QStringLiteral("ID"), QString::fromUtf8(r[0]).toInt()},
                      {QStringLiteral("NAME"), QString::fromUtf8(r[1])},
                      {QStringLiteral("FORM_ID"), QString::fromUtf8(r[2]).toInt()},
                      {QStringLiteral("DIVISIBLE"), QString::fromUtf8(r[3]).toInt()},
                      {QStringLiteral("ACTIVE"), QString::fromUtf8(r[1]).startsWith(QStringLiteral("Спрян")) ? 0 : 1}});
    // User 7 prefers 102; user 8 prefers 101 (not ours).
    ExecQuery(QStringLiteral("INSERT INTO PREFERRED_MEDICATIONS (MEDICINE_ID, ACCOUNT_ID) VALUES (102, 7)"));
    // A link for another account lets tests check that it is left alone.
    ExecQuery(QStringLiteral("INSERT INTO PREFERRED_MEDICATIONS (MEDICINE_ID, ACCOUNT_ID) VALUES (101, 8)"));
}

bool PreferredRow(int medicine, int account)
{
    // Answers ExecQuery's result for the select with medicine and account bound.
    return ExecQuery(QStringLiteral("SELECT 1 FROM PREFERRED_MEDICATIONS WHERE MEDICINE_ID = :M AND ACCOUNT_ID = :A"),
                     TParamList{{QStringLiteral("M"), medicine}, {QStringLiteral("A"), account}});
}

} // namespace medicinetest
