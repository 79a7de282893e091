#pragma once

// The issue request (P001) built from a prescription as the local database holds it. A pure function: the caller
// reads the rows and the logged-in user, generates the candidate LRN and sends the result.

#include "erecipe/ERecipeContents.h"
#include "messages/DosageRenderer.h"
#include "messages/ExchangeContext.h"

#include <QDate>
#include <QList>
#include <QString>
#include <memory>

// The prescription header (WHITE_RECIPES). Dates are null when the column is null.
struct TPrescriptionRow
{
    qint32 ID = 0;
    QDate IssueDate;
    qint32 RepeatCounter = 1;
    qint32 IdnType = 0;
    QString Idn;
    QString Name;
    QString MiddleName;
    QString Surname;
    QString CountryCode;
    QString AreaCode;
    QString City;
    QString Address;
    QDate BirthDate;
    qint32 Gender = 0;
    qint32 FinancingSource = 0;
    QString Lrn;
    QString Supplements;
};

// One line of the prescription (WHITE_RECIPES_ITEMS) joined with the columns of its medicine (MEDICINE). Whole
// numbers that may be null in the table are carried as their text (empty for null).
struct TPrescriptionItemRow
{
    QString MedicationCode;
    QString PharmaceuticalForm; // CL010 key
    QString MedicationDescription;
    QString Notes;
    QString PackageCount;
    qint32 GenericReplacement = 0; // 1: generic substitution allowed
    qint32 BoundsDuration = 0;     // days; 0 when not given
    QString DosageForm;            // CL035 key
    QString FrequencyOfUse;
    QString Period;
    qint32 PeriodUnit = 1; // 1 day, 2 week, 3 month (0 counts as day)
    double SingleDose = 0;
    QString NhifCode;     // MEDICINE.NHIF_CODE
    qint32 Divisible = 0; // MEDICINE.DIVISIBLE
};

// The financing source that marks a prescription paid by the fund.
constexpr qint32 kFundFinancingSource = 2;

// The P001 contents: prescription (the row's LRN, or candidateLrn when the row has none), one group with one
// medication and one dosage instruction per item in the given order, the subject and the requester. renderer
// renders each instruction's interpretation for the national system; null leaves it empty.
std::unique_ptr<TMavuContent_P001Req> BuildP001Request(const TPrescriptionRow& row,
                                                       const QList<TPrescriptionItemRow>& items,
                                                       const TRequesterInfo& requester, const QString& candidateLrn,
                                                       IDosageRenderer* renderer = nullptr);

// The one dosage instruction of an item as the issue request carries it (its interpretation left empty): the
// printout renders the same instruction for paper.
void FillDosageInstruction(TDosageInstruction& dosage, const TPrescriptionItemRow& item);

// Whole years between birth and the issue date: the difference of the years when day and month agree, else the
// whole part of days / 365.25; never negative. -1 when either date is missing.
int AgeInYears(const QDate& birth, const QDate& issue);

// The settlement trimmed and cut before the first character that is neither a blank, "-", "." nor a Cyrillic
// letter А–я (the letters of the workstations' 8-bit code page), so that a district in brackets or a name in Latin
// letters does not reach the national system.
QString CleanSettlement(const QString& settlement);

// "d", "wk" or "mo" for a period unit code 0/1, 2, 3; empty for any other code.
QString PeriodUnitCode(qint32 periodUnit);
