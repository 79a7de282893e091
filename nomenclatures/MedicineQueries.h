#pragma once

// The medicine table as the pickers and the prescription editor read it, and the user's preferred medicines
// (PREFERRED_MEDICATIONS). Statements run on the shared connection; database errors are raised.

#include <QString>
#include <vector>

// A medicine as the pickers and the prescription editor see it (the first thirteen columns of MEDICINE and
// whether the user prefers it).
struct TMedicineListInfo
{
    int ID = 0;
    QString Name;
    QString Form;
    int FormID = 0;
    QString PermitOwner;
    QString PermitNumber;
    int Package = 0;
    QString PackageDescription;
    QString ATC;
    QString INN;
    bool Divisible = false;
    QString NhifCode;
    int DefaultDosageFormID = 0;
    bool preferred = false;
};

// Every active medicine in the order of their IDs, `preferred` set for those the user `accountId` prefers; only
// those when `onlyPreferred`. `extraCondition` is a fixed statement fragment of the caller ("AND FORM_ID > 0 "),
// never typed text.
std::vector<TMedicineListInfo> ReadMedicineList(int accountId, const QString& extraCondition, bool onlyPreferred);

// Adds the medicine to the user's preferred ones (`preferred` true) or removes it, committed at once.
void SetPreferredMedicine(int medicineId, int accountId, bool preferred);

// The medicine with that ID (`preferred` false), or the empty record when there is none.
TMedicineListInfo ReadMedicineInfo(int id);

// Whether the medicine table holds any active medicine: a new installation's table stays empty until the doctor
// refreshes it from the code lists.
bool HasActiveMedicines();
