/*
 * Carries out the three e-prescription exchanges: issuing, cancelling and checking how a
 * prescription was dispensed. Each one builds a message with NewMessage and BuildMessage, sends it
 * with SendERecipeMessage and counts as accepted only when the answer exists, DetectError reports
 * nothing and the contents are of the expected answer type. Accepted answers write the number and
 * status back to WHITE_RECIPES. Issuing also reads the prescription and its lines, validates them,
 * stores the LRN before the send and logs both the request and the answer. The dispensing check
 * can also render a readable summary through DispensingSummary and the anonymous helpers below it.
 */
#include "erecipe/ERecipeOperations.h"

#include "common/AppPath.h"
#include "common/AppServices.h"
#include "common/Errors.h"
#include "common/Identifiers.h"
#include "common/InstallPaths.h"
#include "common/LogWriter.h"
#include "common/MachineId.h"
#include "db/Sql.h"
#include "erecipe/ERecipeContents.h"
#include "messages/MavuCommunicator.h"

#include <QDateTime>
#include <cmath>

namespace {

// Issue and cancel go to the doctor path. Only the dispensing check goes to the pharmacy path.
const QString kDoctorPath = QStringLiteral("eprescription/doctor");
const QString kPharmacyPath = QStringLiteral("eprescription/pharmacy");
const QString kRecipientNhis = QStringLiteral("4");

// Pads with zeros to at least minDigits but never cuts: Hex(255, 7) gives "00000FF", and a wider
// value keeps all its digits.
QString Hex(quint64 value, int minDigits)
{
    return QStringLiteral("%1").arg(value, minDigits, 16, QLatin1Char('0')).toUpper();
}

// The heading word of a log entry. Kinds outside 0–3 fall to the default text.
QString RecipeKindWord(int kind)
{
    switch (kind) {
    case 0:
        return QStringLiteral("бяла рецепта");
    case 1:
        return QStringLiteral("безплатна рецепта");
    case 2:
        return QStringLiteral("зелена рецепта");
    case 3:
        return QStringLiteral("жълта рецепта");
    default:
        return QStringLiteral("unknow type recipe");
    }
}

// Answer status fields arrive as text. Blank or non-numeric text is stored as status 0 rather than
// failing the update.
int ToIntOrZero(const QString& text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : 0;
}

// A null column becomes an empty string, so the row and item fields are never null strings.
QString TextOf(const QVariant& value)
{
    return value.isNull() ? QString() : value.toString();
}

// Lets each column choose its own default for null: for example, REPEAT_COUNTER becomes 1 and
// PERIOD_UNIT becomes 1.
qint32 IntOf(const QVariant& value, qint32 nullValue)
{
    return value.isNull() ? nullValue : value.toInt();
}

// Every e-prescription exchange authenticates, in the context's environment, and shows the waiting window (the
// client's defaults).
std::unique_ptr<TMavuMessage> SendERecipeMessage(const TMavuMessage& message, const TExchangeContext& context,
                                                 const QString& path)
{
    TMavuCommunicator client(context);
    return client.Send(message, context.CertificateNumber, path, true);
}

std::unique_ptr<TMavuMessage_ERecipe> NewMessage()
{
    RegisterERecipeClasses();
    auto message = std::make_unique<TMavuMessage_ERecipe>();
    message->SetApiVersion(QStringLiteral("v3"));
    return message;
}

// Fills row only when the ID exists. Otherwise row keeps what the caller put in and the result is
// false.
bool ReadPrescription(qint32 id, TPrescriptionRow& row)
{
    auto q = OpenQuery(QStringLiteral("SELECT ID, NOMBER, ISSUE_DATE, REPEAT_COUNTER, NOTE, IDN_TYPE, IDN, NAME, "
                                      "MIDDLE_NAME, SURNAME, COUNTRY_CODE, AREA_CODE, CITY, ADDRESS, BIRTH_DATE, "
                                      "GENDER, FINANCING_SOURCE, LRN, SUPPLEMENTS FROM WHITE_RECIPES WHERE ID = :ID"),
                       TParamList{{QStringLiteral("ID"), id}});
    const bool found = !q->Eof();
    if (found) {
        row.ID = q->FieldByName(QStringLiteral("ID")).toInt();
        row.IssueDate = q->FieldByName(QStringLiteral("ISSUE_DATE")).toDate();
        row.RepeatCounter = IntOf(q->FieldByName(QStringLiteral("REPEAT_COUNTER")), 1);
        row.IdnType = IntOf(q->FieldByName(QStringLiteral("IDN_TYPE")), 0);
        row.Idn = TextOf(q->FieldByName(QStringLiteral("IDN")));
        row.Name = TextOf(q->FieldByName(QStringLiteral("NAME")));
        row.MiddleName = TextOf(q->FieldByName(QStringLiteral("MIDDLE_NAME")));
        row.Surname = TextOf(q->FieldByName(QStringLiteral("SURNAME")));
        row.CountryCode = TextOf(q->FieldByName(QStringLiteral("COUNTRY_CODE")));
        row.AreaCode = TextOf(q->FieldByName(QStringLiteral("AREA_CODE")));
        row.City = TextOf(q->FieldByName(QStringLiteral("CITY")));
        row.Address = TextOf(q->FieldByName(QStringLiteral("ADDRESS")));
        row.BirthDate = q->FieldByName(QStringLiteral("BIRTH_DATE")).toDate();
        row.Gender = IntOf(q->FieldByName(QStringLiteral("GENDER")), 0);
        row.FinancingSource = IntOf(q->FieldByName(QStringLiteral("FINANCING_SOURCE")), 0);
        // Trimmed so that a blank stored LRN counts as empty and BuildP001Request falls back to
        // the candidate.
        row.Lrn = TextOf(q->FieldByName(QStringLiteral("LRN"))).trimmed();
        row.Supplements = TextOf(q->FieldByName(QStringLiteral("SUPPLEMENTS")));
    }
    // Released on both the found and the not-found path before returning.
    q->Release();
    return found;
}

QList<TPrescriptionItemRow> ReadItems(qint32 id)
{
    // The inner join drops any line whose medicine is missing from MEDICINE, which is why the
    // caller checks MedicinesMissingFromTheList first. ORDER BY I.ID fixes the order that becomes
    // the medication sequence numbers 1, 2, 3….
    auto q = OpenQuery(QStringLiteral("SELECT I.*, M.NHIF_CODE, M.DIVISIBLE FROM WHITE_RECIPES_ITEMS I "
                                      "JOIN MEDICINE M ON M.ID = I.MEDICATION_CODE WHERE I.RECIPE_ID = :ID "
                                      "ORDER BY I.ID"),
                       TParamList{{QStringLiteral("ID"), id}});
    QList<TPrescriptionItemRow> items;
    for (; !q->Eof(); q->Next()) {
        TPrescriptionItemRow item;
        item.MedicationCode = TextOf(q->FieldByName(QStringLiteral("MEDICATION_CODE")));
        item.PharmaceuticalForm = TextOf(q->FieldByName(QStringLiteral("PHARMACEUTICAL_FORM")));
        item.MedicationDescription = TextOf(q->FieldByName(QStringLiteral("MEDICATION_DESCRIPTION")));
        item.Notes = TextOf(q->FieldByName(QStringLiteral("NOTES")));
        item.PackageCount = TextOf(q->FieldByName(QStringLiteral("PACKAGE_COUNT")));
        item.GenericReplacement = IntOf(q->FieldByName(QStringLiteral("GENERIC_REPLACEMENT")), 0);
        item.BoundsDuration = IntOf(q->FieldByName(QStringLiteral("BOUNDS_DURATION")), 0);
        item.DosageForm = TextOf(q->FieldByName(QStringLiteral("DOSAGE_FORM")));
        item.FrequencyOfUse = TextOf(q->FieldByName(QStringLiteral("FREQUENCY_OF_USE")));
        item.Period = TextOf(q->FieldByName(QStringLiteral("PERIOD")));
        item.PeriodUnit = IntOf(q->FieldByName(QStringLiteral("PERIOD_UNIT")), 1);
        const QVariant dose = q->FieldByName(QStringLiteral("SINGLE_DOSE"));
        // A null dose is sent as 0.
        item.SingleDose = dose.isNull() ? 0 : dose.toDouble();
        item.NhifCode = TextOf(q->FieldByName(QStringLiteral("NHIF_CODE")));
        item.Divisible = IntOf(q->FieldByName(QStringLiteral("DIVISIBLE")), 0);
        items.append(item);
    }
    q->Release();
    return items;
}

// The medicine codes of a prescription's lines that the local medicine list lacks. The lines are read joined to
// the list, so such a line would silently be left out of the issued prescription.
QStringList MedicinesMissingFromTheList(qint32 id)
{
    // Uses the same I.ID order as ReadItems, so the codes are listed as they appear on the
    // prescription.
    auto q = OpenQuery(QStringLiteral("SELECT I.MEDICATION_CODE FROM WHITE_RECIPES_ITEMS I WHERE I.RECIPE_ID = :ID "
                                      "AND NOT EXISTS (SELECT 1 FROM MEDICINE M WHERE M.ID = I.MEDICATION_CODE) "
                                      "ORDER BY I.ID"),
                       TParamList{{QStringLiteral("ID"), id}});
    QStringList codes;
    for (; !q->Eof(); q->Next())
        codes << TextOf(q->Field(0));
    q->Release();
    return codes;
}

} // namespace

// Only kinds 1 and 2 are checked. Any other kind, or a number that passes its check, gives an
// empty string, which the caller reads as "may be issued".
QString IdentifierRefusal(int idnType, const QString& idn)
{
    if (idnType == 1 && !IsValidIDN(idn))
        return QStringLiteral("ЕГН на пациента (%1) е грешно: контролната му цифра не съвпада. Рецептата не е "
                              "изпратена.\r\nПоправете ЕГН в рецептата и опитайте отново.")
            .arg(idn);
    if (idnType == 2 && !IsValidIDNF(idn))
        return QStringLiteral("ЛНЧ на пациента (%1) е грешен: контролната му цифра не съвпада. Рецептата не е "
                              "изпратена.\r\nПоправете ЛНЧ в рецептата и опитайте отново.")
            .arg(idn);
    return {};
}

QString GenerateLrn(qint32 prescriptionId, const QString& uin)
{
    return GenerateLrn(prescriptionId, uin, QDateTime::currentDateTime());
}

// Example: noon local time in a zone two hours ahead of UTC adds 7,200,000 ms, so the seconds
// count reads as noon UTC.
QString GenerateLrn(qint32 prescriptionId, const QString& uin, const QDateTime& now)
{
    // The local clock read as if it were UTC: the wall-clock time the doctor sees, not the instant.
    const qint64 localMs = now.toMSecsSinceEpoch() + qint64(now.offsetFromUtc()) * 1000;
    // Rounded to the nearest second and kept in 32 bits, which fill exactly the 8 hex digits.
    const auto seconds = static_cast<quint32>(std::llround(double(localMs) / 1000.0));
    // Kept below 10^12, whose largest remainder 999,999,999,999 is E8D4A50FFF, so the workstation
    // part never exceeds 10 hex digits.
    const quint64 workstation = GetUniqueID().toULongLong() % 1000000000000ULL;
    // The ID's absolute value is taken in 64 bits before narrowing. A negative ID therefore yields
    // the same digits as its positive counterpart, and the smallest qint32 still fits as 80000000.
    return QString(QLatin1Char(kLrnLetter)) + uin + Hex(seconds, 8) +
           Hex(static_cast<quint32>(std::abs(qint64(prescriptionId))), 7) + Hex(workstation, 10);
}

// An entry is the opening, the kind word, the direction ("Answer : " or "  Send :"), a rule, the
// text and the closing, with CRLF between the pieces.
void SaveLogToFile(int recipeKind, const QString& text, bool isAnswer)
{
    const QString crlf = QStringLiteral("\r\n");
    QString entry = LogBlockOpening();
    entry += RecipeKindWord(recipeKind) + crlf;
    entry += (isAnswer ? QStringLiteral("Answer : ") : QStringLiteral("  Send :")) + crlf;
    entry += LogBlockRule() + crlf;
    entry += text + crlf;
    entry += LogBlockClosing();
    // The log is a record for support; an unwritable folder must not change the operation's result.
    TryAppendToLog(LogFile(QStringLiteral("eRecepies.log")), entry);
}

// The order matters: validate, build, log the request, store the LRN, send, then store the
// answer's numbers and log the answer. A refusal during validation returns before the log, the LRN
// update and the send.
bool RequestToCreateERecipe(qint32 prescriptionId, const TExchangeContext& context, int recipeKind, QString& errorText,
                            QString& warningText)
{
    auto message = NewMessage();
    const TRequesterInfo& requester = context.Requester;
    // Generated on every call, but used only when the stored row has no LRN of its own.
    const QString candidateLrn = GenerateLrn(prescriptionId, requester.UIN);

    std::unique_ptr<TObject> contents;
    QString lrn;
    TPrescriptionRow row;
    // Both checks run only for an existing row, and the medicine check comes first, so a
    // prescription with both problems reports the missing medicines.
    if (ReadPrescription(prescriptionId, row)) {
        if (const QStringList missing = MedicinesMissingFromTheList(prescriptionId); !missing.isEmpty()) {
            errorText = QStringLiteral("В лекарствения списък липсват лекарства от рецептата (код: %1). Рецептата не "
                                       "е изпратена.\r\nОбновете лекарствения списък от Сервиз → Потребителски "
                                       "настройки и опитайте отново.")
                            .arg(missing.join(QStringLiteral(", ")));
            return false;
        }
        // The national system keys the patient by the identifier: a number that fails its check digit would give
        // a prescription to nobody (or to somebody else). Saving it only warned; issuing it is refused.
        if (const QString problem = IdentifierRefusal(row.IdnType, row.Idn); !problem.isEmpty()) {
            errorText = problem;
            return false;
        }
        auto p001 =
            BuildP001Request(row, ReadItems(prescriptionId), requester, candidateLrn, InstalledDosageRenderer());
        // Read back from the built request, so the value stored is the one actually sent: the
        // row's own LRN or the candidate.
        lrn = p001->fPrescription->fLrn;
        contents = std::move(p001);
    } else {
        // No such row: the request still goes out empty and the national system refuses it.
        contents = std::make_unique<TMavuContent_P001Req>();
    }
    // The request is logged after it is built and before it is sent, so it stays on record even
    // when no answer comes.
    message->BuildMessage(QStringLiteral("P001"), requester.Sender, requester.UIN, kRecipientNhis, std::move(contents));
    SaveLogToFile(recipeKind, message->SaveToXML(), false);

    // Stored before sending: an issue that is repeated after a lost answer must carry the same LRN.
    ExecQuery(QStringLiteral("UPDATE WHITE_RECIPES SET LRN = :LRN WHERE ID = :ID"),
              TParamList{{QStringLiteral("LRN"), lrn}, {QStringLiteral("ID"), prescriptionId}});

    // Waits for the national system's reply. A null answer means there was no reply.
    const std::unique_ptr<TMavuMessage> answer = SendERecipeMessage(*message, context, kDoctorPath);

    bool result = false;
    // Success needs three things: an answer exists, DetectError reports no error (a false return),
    // and the contents are a P002. Any other answer type leaves the result false.
    if (answer && !DetectError(answer.get(), errorText)) {
        // An answer of another type carries no number to store: not an issued prescription.
        if (const auto* p002 = answer->ContentsAs<TMavuContent_P002Res>()) {
            // The NRN, the status and the LRN echoed by the answer overwrite the row, including
            // the LRN stored before sending.
            ExecQuery(QStringLiteral("UPDATE WHITE_RECIPES SET NRN = :NRN, STATUS = :STATUS, LRN = :LRN "
                                     "WHERE ID = :ID"),
                      TParamList{{QStringLiteral("NRN"), p002->fNrnPrescription},
                                 {QStringLiteral("STATUS"), ToIntOrZero(p002->fStatus)},
                                 {QStringLiteral("LRN"), p002->fLrn},
                                 {QStringLiteral("ID"), prescriptionId}});
            DetectWarning(answer.get(), warningText);
            result = true;
        }
    }
    // The answer, or a note that none came, is logged whether the issue succeeded or not.
    SaveLogToFile(recipeKind, answer ? answer->SaveToXML() : QStringLiteral("няма отговор от сървъра."), true);
    return result;
}

// No request is logged here. The row updated is found by the NRN the answer returns, not by a
// prescription ID.
bool RequestToCancelERecipe(qint32 /*prescriptionId*/, const QString& nrn, const QString& reason,
                            const TExchangeContext& context, QString& errorText, QString& warningText)
{
    auto contents = std::make_unique<TMavuContent_P007Req>();
    contents->fNrnPrescription = nrn;
    contents->fRevokeReason = reason;
    auto message = NewMessage();
    const TRequesterInfo& requester = context.Requester;
    message->BuildMessage(QStringLiteral("P007"), requester.Sender, requester.UIN, kRecipientNhis, std::move(contents));

    const std::unique_ptr<TMavuMessage> answer = SendERecipeMessage(*message, context, kDoctorPath);
    if (!answer || DetectError(answer.get(), errorText))
        return false;
    // An answer of another type fails the call without DetectError having filled errorText.
    const auto* p008 = answer->ContentsAs<TMavuContent_P008Res>();
    if (!p008)
        return false;
    ExecQuery(QStringLiteral("UPDATE WHITE_RECIPES SET STATUS = :STATUS WHERE NRN = :NRN"),
              TParamList{{QStringLiteral("STATUS"), ToIntOrZero(p008->fStatus)},
                         {QStringLiteral("NRN"), p008->fNrnPrescription}});
    DetectWarning(answer.get(), warningText);
    return true;
}

// Sent to the pharmacy path. Success means the answer reports at least one prescription found,
// even when status reasons were added to errorText.
bool RequestForExtractERecipeExecution(qint32 /*prescriptionId*/, const QString& nrn, const TExchangeContext& context,
                                       QString& errorText, QString& warningText, QString* dispensed)
{
    auto contents = std::make_unique<TMavuContent_P013Req>();
    contents->fNrnPrescription = nrn;
    auto message = NewMessage();
    const TRequesterInfo& requester = context.Requester;
    message->BuildMessage(QStringLiteral("P013"), requester.Sender, requester.UIN, kRecipientNhis, std::move(contents));

    const std::unique_ptr<TMavuMessage> answer = SendERecipeMessage(*message, context, kPharmacyPath);
    if (!answer || DetectError(answer.get(), errorText))
        return false;
    const auto* p014 = answer->ContentsAs<TMavuContent_P014Res>();
    // A missing P014 or a non-numeric count counts as zero found.
    const int found = p014 ? ToIntOrZero(p014->fFoundNumber) : 0;
    if (found <= 0) {
        errorText = QStringLiteral("Информация за рецептата не е открита!");
    } else if (p014->fResults) {
        for (int i = 0; i < p014->fResults->Count(); ++i) {
            const TResult* item = p014->fResults->GetResult(i);
            if (!item || !item->fPrescription)
                continue;
            const TPrescriptionResult& prescription = *item->fPrescription;
            // Each prescription in the answer updates its own row by its own NRN. Results without
            // a prescription part are skipped.
            ExecQuery(QStringLiteral("UPDATE WHITE_RECIPES SET STATUS = :STATUS WHERE NRN = :NRN"),
                      TParamList{{QStringLiteral("STATUS"), ToIntOrZero(prescription.fStatus)},
                                 {QStringLiteral("NRN"), prescription.fNrnPrescription}});
            // Each reason is appended as a status and reason pair, separated from earlier text by
            // CRLF, with the status shown by its CL002 value.
            if (!prescription.fStatusReason.isEmpty()) {
                if (!errorText.isEmpty())
                    errorText += QStringLiteral("\r\n");
                errorText +=
                    QStringLiteral("Статус : %1\r\nПричина : %2!")
                        .arg(AppServices().CodeListLookup().LookupValue(QStringLiteral("CL002"), prescription.fStatus),
                             prescription.fStatusReason);
            }
        }
    }
    // Warnings are collected even when nothing was found.
    DetectWarning(answer.get(), warningText);
    // Only filled when the caller asks for it. Example: found = 0 sets it to empty.
    if (dispensed)
        *dispensed = found > 0 ? DispensingSummary(*p014) : QString();
    return found > 0;
}

namespace {

// The date of a dispensing as dd.MM.yyyy; the text as sent when it is not an ISO date.
QString DispenseDate(const QString& text)
{
    const QString trimmed = text.trimmed();
    // Example: an ISO date and time such as "yyyy-MM-ddThh:mm:ss" keeps its first 10 characters
    // and prints as dd.MM.yyyy. Text that does not parse as a date is returned trimmed, unchanged.
    QDate date = QDate::fromString(trimmed.left(10), Qt::ISODate);
    return date.isValid() ? date.toString(QStringLiteral("dd.MM.yyyy")) : trimmed;
}

// A code that is not a number, or has no name in MEDICINE, is shown as "ЛП код" followed by the
// trimmed code.
QString MedicineName(const QString& code)
{
    bool ok = false;
    const int id = code.trimmed().toInt(&ok);
    const QString name = ok ? ReadQueryValue(QStringLiteral("SELECT NAME FROM MEDICINE WHERE ID = :ID"),
                                             TParamList{{QStringLiteral("ID"), id}})
                                  .toString()
                                  .trimmed()
                            : QString();
    return name.isEmpty() ? QStringLiteral("ЛП код %1").arg(code.trimmed()) : name;
}

// Empty when no quantity is given. Otherwise " бр." is used when fIsQuantityByForm is "true" in
// any letter case, and " оп." otherwise: for example, "3" with "false" gives "3 оп.".
QString QuantityText(const TDispenseMedication& m)
{
    const QString quantity = m.fQuantityValue.trimmed();
    if (quantity.isEmpty())
        return {};
    const bool pieces = m.fIsQuantityByForm.trimmed().compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0;
    return quantity + (pieces ? QStringLiteral(" бр.") : QStringLiteral(" оп."));
}

} // namespace

QString DispensingSummary(const TMavuContent_P014Res& answer)
{
    QStringList lines;
    for (int i = 0; answer.fResults && i < answer.fResults->Count(); ++i) {
        const TResult* result = answer.fResults->GetResult(i);
        if (!result || !result->fPrescription)
            continue;
        const TPrescriptionResult& prescription = *result->fPrescription;
        // Falls back to the raw status code when CL002 has no value for it.
        QString status = AppServices().CodeListLookup().LookupValue(QStringLiteral("CL002"), prescription.fStatus);
        if (status.isEmpty())
            status = prescription.fStatus;
        lines << QStringLiteral("Рецепта %1: %2").arg(prescription.fNrnPrescription, status);
        if (!prescription.fStatusReason.trimmed().isEmpty())
            lines << QStringLiteral("Причина: %1").arg(prescription.fStatusReason.trimmed());
        // A missing dispense list counts as no dispensing and gets the single "not dispensed"
        // line.
        const int dispenses = result->fDispense ? result->fDispense->Count() : 0;
        if (dispenses == 0)
            lines << QStringLiteral("Не е изпълнявана в аптека.");
        for (int d = 0; d < dispenses; ++d) {
            const TDispense* dispense = result->fDispense->GetDispense(d);
            if (!dispense)
                continue;
            // One heading per dispensing, carrying its NRN and date, followed by one indented
            // bullet per medicine group that has a medication.
            lines << QStringLiteral("Изпълнение %1 от %2:")
                         .arg(dispense->fNrnDispense, DispenseDate(dispense->fFulfilDate));
            for (int g = 0; dispense->fGroup && g < dispense->fGroup->Count(); ++g) {
                const TDispenseGroup* group = dispense->fGroup->Item(g);
                if (!group || !group->fMedication)
                    continue;
                const TDispenseMedication& m = *group->fMedication;
                const QString quantity = QuantityText(m);
                // The dash and quantity are added only when a quantity was given, so a bare name
                // has no trailing dash.
                lines << QStringLiteral("  • %1%2")
                             .arg(MedicineName(m.fMedicationCode),
                                  quantity.isEmpty() ? QString() : QStringLiteral(" – ") + quantity);
            }
        }
    }
    // Lines are joined with "\n", not the CRLF used in errorText and the log.
    return lines.join(u'\n');
}
