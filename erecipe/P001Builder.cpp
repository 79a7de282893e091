/*
 * Maps the locally stored prescription row and its lines onto the P001 request objects and
 * computes none of them from outside state. BuildP001Request fills the prescription, the subject
 * and the requester, calling FillMedication once per line in order. FillMedication in turn uses
 * FillDosageInstruction for the single dosage instruction and the optional renderer for its text.
 * AgeInYears, CleanSettlement and PeriodUnitCode turn stored values into the forms the request
 * carries.
 */
#include "erecipe/P001Builder.h"

#include "common/DateTimeUtils.h"
#include "messages/DosageInstruction.h"

namespace {

QString Bool(bool v)
{
    return v ? QStringLiteral("true") : QStringLiteral("false");
}

// A whole number of the item, 1 when it is empty, not a number or 0.
qint32 CountOrOne(const QString& text)
{
    bool ok = false;
    const qint32 v = text.trimmed().toInt(&ok);
    // Example: "0", "", and "x" all give 1, " 3 " gives 3, and a negative number passes through
    // unchanged.
    return ok && v != 0 ? v : 1;
}

// sequence is the 1-based position of the line that the caller passes.
void FillMedication(TMedication& m, int sequence, const TPrescriptionItemRow& item, IDosageRenderer* renderer)
{
    m.fSequenceId = QString::number(sequence);
    m.fMedicationCode = item.MedicationCode;
    // An empty form is sent as "0".
    m.fForm = item.PharmaceuticalForm.isEmpty() ? QStringLiteral("0") : item.PharmaceuticalForm;
    m.fPriority = QStringLiteral("1");
    // The description and the notes are joined by a space and trimmed, so either one alone is sent
    // without stray blanks.
    m.fNote = (item.MedicationDescription + u' ' + item.Notes).trimmed();
    m.fQuantityValue = item.PackageCount;
    // Only the values 1 count as true for both flags; any other value is sent as "false".
    m.fIsQuantityByForm = Bool(item.Divisible == 1);
    m.fIsSubstitutionAllowed = Bool(item.GenericReplacement == 1);
    m.fEffectiveDosePeriod.reset(); // never sent

    // Each medication carries exactly one instruction. It is filled before rendering so the
    // renderer sees the final values.
    TDosageInstruction& d = *m.fDosageInstruction->AddItem();
    FillDosageInstruction(d, item);
    if (renderer)
        d.fInterpretation = renderer->Render(d, TMavuNS::ns_Mavu);
}

} // namespace

// Every instruction is sequence 1 with route -1, and frequency and period are never below 1 when
// the text is empty, 0 or not a number.
void FillDosageInstruction(TDosageInstruction& d, const TPrescriptionItemRow& item)
{
    d.fSequence = 1;
    d.fAsNeeded = false;
    d.fRoute = -1;
    d.fDoseQuantityValue = item.SingleDose;
    d.fDoseQuantityCode = item.DosageForm;
    d.fFrequency = CountOrOne(item.FrequencyOfUse);
    d.fPeriod = CountOrOne(item.Period);
    d.fPeriodUnit = PeriodUnitCode(item.PeriodUnit);
    // A zero duration leaves the unit unset and the duration at -1.
    if (item.BoundsDuration != 0) {
        d.fBoundsDuration = item.BoundsDuration;
        d.fBoundsDurationUnit = QStringLiteral("d");
    } else {
        d.fBoundsDuration = -1;
    }
}

QString PeriodUnitCode(qint32 periodUnit)
{
    switch (periodUnit) {
    case 0:
    case 1:
        return QStringLiteral("d");
    case 2:
        return QStringLiteral("wk");
    case 3:
        return QStringLiteral("mo");
    default:
        return {};
    }
}

int AgeInYears(const QDate& birth, const QDate& issue)
{
    if (!birth.isValid() || !issue.isValid())
        return -1;
    int age;
    // Example: birth and issue on the same day and month, 40 years apart, give exactly 40.
    // Otherwise 3652 days / 365.25 = 9.998 truncates to 9.
    if (birth.day() == issue.day() && birth.month() == issue.month())
        age = issue.year() - birth.year();
    else
        age = int(double(birth.daysTo(issue)) / 365.25);
    // An issue date before the birth date gives 0, not a negative age.
    return age < 0 ? 0 : age;
}

QString CleanSettlement(const QString& settlement)
{
    const QString text = settlement.trimmed();
    qsizetype end = 0;
    for (; end < text.size(); ++end) {
        const char16_t c = text.at(end).unicode();
        // The range U+0410–U+044F does not include Ё and ё.
        const bool allowed = c == u' ' || c == u'-' || c == u'.' || (c >= u'\u0410' && c <= u'\u044F');
        if (!allowed)
            break;
    }
    // Example: "Варна, кв. X" is cut at the comma and gives "Варна".
    return text.left(end);
}

std::unique_ptr<TMavuContent_P001Req> BuildP001Request(const TPrescriptionRow& row,
                                                       const QList<TPrescriptionItemRow>& items,
                                                       const TRequesterInfo& requester, const QString& candidateLrn,
                                                       IDosageRenderer* renderer)
{
    auto request = std::make_unique<TMavuContent_P001Req>();
    // A fund-financed prescription additionally sends the requester's NHIF code and the RHIF area
    // (Rhif followed by RhifRegion).
    const bool byFund = row.FinancingSource == kFundFinancingSource;

    TPrescription& p = *request->fPrescription;
    // A stored LRN wins over the candidate, so reissuing keeps the first LRN.
    p.fLrn = row.Lrn.isEmpty() ? candidateLrn : row.Lrn;
    p.fAuthoredOn = FormatMavuDateTime(row.IssueDate);
    p.fCategory = QStringLiteral("T1");
    p.fIsProtocolBased = QStringLiteral("false");
    p.fFinancingSource = QString::number(row.FinancingSource);
    // A repeat counter of 1 means dispensation type "1". Any other value means type "2" with that
    // number as the allowed repeats.
    if (row.RepeatCounter == 1) {
        p.fDispensationType = QStringLiteral("1");
    } else {
        p.fDispensationType = QStringLiteral("2");
        p.fAllowedRepeatsNumber = QString::number(row.RepeatCounter);
    }
    p.fSupplements = row.Supplements;
    // All lines go into one group, in the order given.
    TMedicationGroup& group = *p.fGroup->AddItem();
    int sequence = 0;
    for (const TPrescriptionItemRow& item : items)
        FillMedication(*group.fMedications->AddItem(), ++sequence, item, renderer);

    TSubject& s = *request->fSubject;
    s.fIdentifierType = QString::number(row.IdnType);
    s.fIdentifier = row.Idn;
    s.fBirthDate = FormatMavuDateTime(row.BirthDate);
    s.fGender = QString::number(row.Gender);
    s.fName->fGiven = row.Name;
    s.fName->fMiddle = row.MiddleName;
    s.fName->fFamily = row.Surname;
    s.fAddress->fCountry = row.CountryCode;
    s.fAddress->fCounty = row.AreaCode;
    s.fAddress->fCity = CleanSettlement(row.City);
    s.fAddress->fLine = row.Address.trimmed();
    // The age is sent only when both dates exist.
    const int age = AgeInYears(row.BirthDate, row.IssueDate);
    if (age >= 0)
        s.fVarious->fAge = QString::number(age);

    TRequester& r = *request->fRequester;
    r.fPmi = requester.UIN;
    r.fQualification->SetAttribute(QStringLiteral("value"), requester.Speciality);
    if (byFund)
        r.fQualification->SetAttribute(QStringLiteral("nhifCode"), requester.NhifCode);
    r.fPracticeNumber = requester.Practice;
    r.fPhone = requester.Phone;
    if (byFund)
        r.fRhifAreaNumber = requester.Rhif + requester.RhifRegion;
    return request;
}
