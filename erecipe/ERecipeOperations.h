#pragma once

// Issue, cancel and dispensing check of an e-prescription: the prescription is read from the local database, sent
// through the exchange client with the doctor's certificate, and the national number and status that come back are
// stored on the prescription row. Each operation answers whether the national system accepted it; the error text
// (after failure) and the warning text (after success) are for the user. The requester of every message, the
// certificate and the environment come from the context the caller passes; the dosage texts from the installed
// renderer. User-interface thread only.

#include "erecipe/P001Builder.h"
#include "messages/ExchangeContext.h"

#include <QDateTime>
#include <QString>

// The letter that begins every LRN this system makes.
constexpr char kLrnLetter = 'Z';

// The letter, the UIN, the local clock as seconds since 1970 (8 hex digits), the prescription ID (at least 7 hex
// digits) and the workstation (the machine identifier, at least 10 hex digits); hexadecimal in upper case.
QString GenerateLrn(qint32 prescriptionId, const QString& uin);
// The same with the clock reading given: `now` is read in its own zone.
QString GenerateLrn(qint32 prescriptionId, const QString& uin, const QDateTime& now);

// Appends one entry to logs/eRecepies.log: the prescription kind's word and the sent text or the answer.
void SaveLogToFile(int recipeKind, const QString& text, bool isAnswer);

// Why a patient identifier cannot be issued: an ЕГН (kind 1) or ЛНЧ (kind 2) that fails its check; empty when it
// can. The editor saves such a number with a warning; the issue refuses it before anything is sent.
QString IdentifierRefusal(int idnType, const QString& idn);

// Issues the prescription: stores the LRN before sending and, when accepted, the NRN, status and LRN of the answer.
// A prescription whose medicines the local list lacks, or whose patient identifier fails its check, is refused
// before anything is stored or sent (errorText says why). Errors while reading the database are raised.
bool RequestToCreateERecipe(qint32 prescriptionId, const TExchangeContext& context, int recipeKind, QString& errorText,
                            QString& warningText);
// Cancels the e-prescription nrn with reason; the status of the answer is stored on the row with that NRN. The
// prescription ID is accepted and not used.
bool RequestToCancelERecipe(qint32 prescriptionId, const QString& nrn, const QString& reason,
                            const TExchangeContext& context, QString& errorText, QString& warningText);
// Asks how the e-prescription nrn has been dispensed and stores the status of every prescription found. The status
// reasons are added to the error text. The prescription ID is accepted and not used. `dispensed`, when given,
// receives DispensingSummary of the answer (empty when nothing was found).
bool RequestForExtractERecipeExecution(qint32 prescriptionId, const QString& nrn, const TExchangeContext& context,
                                       QString& errorText, QString& warningText, QString* dispensed = nullptr);

class TMavuContent_P014Res;
// What the pharmacies did with each prescription of a dispensing-check answer, for the doctor: the status by its
// CL002 name (and its reason), then each dispensing with its number and date and, per medicine, the name from the
// medicine table (the code when the table lacks it) and the quantity; "Не е изпълнявана в аптека." when there is
// none. Lines are separated by "\n".
QString DispensingSummary(const TMavuContent_P014Res& answer);
