/*
 * Binds each e-prescription contents class to its wire property names, gives the classes that own
 * sub-objects constructors that create those parts, and implements the message class that ties a
 * header type to its contents. A message reads its type, maps it through kERecipeTypes to an
 * index, and GetContentObject builds the matching contents object for the message layer to fill or
 * write. While a document is read, PrepareProperty lets the base class prepare each property, then
 * creates a medication's effective dose period on demand. RegisterERecipeClasses must run before
 * message classes are looked up by name.
 */
#include "erecipe/ERecipeContents.h"

#include "messages/ClassRegistry.h"
#include "messages/MessageRegistry.h"

#include <mutex>

// The period object is not built by TMedication's constructor; it exists only after
// PrepareProperty meets its element or code sets it.
ZORVIK_DEFINE_CLASS(TEffectiveDosePeriod)
{
    return {
        ZORVIK_PROP(start, fStart),
        ZORVIK_PROP(end, fEnd),
    };
}

ZORVIK_DEFINE_CLASS(TMedication)
{
    // Each ZORVIK_PROP pairs a wire name with the member it reads and writes, so renaming a member
    // means changing its entry here as well.
    return {
        ZORVIK_PROP(sequenceId, fSequenceId),
        ZORVIK_PROP(medicationCode, fMedicationCode),
        ZORVIK_PROP(form, fForm),
        ZORVIK_PROP(priority, fPriority),
        ZORVIK_PROP(note, fNote),
        ZORVIK_PROP(mkb, fMkb),
        ZORVIK_PROP(nhifCode, fNhifCode),
        ZORVIK_PROP(quantityValue, fQuantityValue),
        ZORVIK_PROP(isQuantityByForm, fIsQuantityByForm),
        ZORVIK_PROP(isSubstitutionAllowed, fIsSubstitutionAllowed),
        ZORVIK_PROP(effectiveDosePeriod, fEffectiveDosePeriod),
        ZORVIK_PROP(dosageInstruction, fDosageInstruction),
    };
}

// Only the dosage instruction is created here; fEffectiveDosePeriod stays null, so a medication
// built in code carries no period unless one is assigned.
TMedication::TMedication() : fDosageInstruction(std::make_unique<TDosageInstructions>())
{
}

TMedication::~TMedication() = default;

// A typed collector with no property list of its own: its content is the items it holds.
ZORVIK_DEFINE_EMPTY_CLASS(TMedications)

ZORVIK_DEFINE_CLASS(TMedicationGroup)
{
    return {
        ZORVIK_PROP(groupIdentifier, fGroupIdentifier),
        ZORVIK_PROP(medication, fMedications),
    };
}

// The medications collector exists from construction, so a group read or built in code can take
// items without a null check.
TMedicationGroup::TMedicationGroup() : fMedications(std::make_unique<TMedications>())
{
}

TMedicationGroup::~TMedicationGroup() = default;

ZORVIK_DEFINE_EMPTY_CLASS(TMedicationGroups)

ZORVIK_DEFINE_CLASS(TPrescription)
{
    return {
        ZORVIK_PROP(lrn, fLrn),
        ZORVIK_PROP(authoredOn, fAuthoredOn),
        ZORVIK_PROP(category, fCategory),
        ZORVIK_PROP(isProtocolBased, fIsProtocolBased),
        ZORVIK_PROP(protocolNumber, fProtocolNumber),
        ZORVIK_PROP(protocolDate, fProtocolDate),
        ZORVIK_PROP(rhifNumber, fRhifNumber),
        ZORVIK_PROP(basedOn, fBasedOn),
        ZORVIK_PROP(financingSource, fFinancingSource),
        ZORVIK_PROP(dispensationType, fDispensationType),
        ZORVIK_PROP(allowedRepeatsNumber, fAllowedRepeatsNumber),
        ZORVIK_PROP(supplements, fSupplements),
        ZORVIK_PROP(group, fGroup),
    };
}

// Only the groups collector is created; every other prescription field is a plain string that
// starts empty.
TPrescription::TPrescription() : fGroup(std::make_unique<TMedicationGroups>())
{
}

TPrescription::~TPrescription() = default;

ZORVIK_DEFINE_CLASS(TSubjectName)
{
    return {
        ZORVIK_PROP(given, fGiven),
        ZORVIK_PROP(middle, fMiddle),
        ZORVIK_PROP(family, fFamily),
    };
}

ZORVIK_DEFINE_CLASS(TAddress)
{
    return {
        ZORVIK_PROP(country, fCountry), ZORVIK_PROP(county, fCounty),         ZORVIK_PROP(city, fCity),
        ZORVIK_PROP(line, fLine),       ZORVIK_PROP(postalCode, fPostalCode),
    };
}

ZORVIK_DEFINE_CLASS(TVarious)
{
    return {
        ZORVIK_PROP(age, fAge),
        ZORVIK_PROP(weight, fWeight),
        ZORVIK_PROP(isPregnant, fIsPregnant),
        ZORVIK_PROP(isBreastFeeding, fIsBreastFeeding),
    };
}

ZORVIK_DEFINE_CLASS(TSubject)
{
    return {
        ZORVIK_PROP(identifierType, fIdentifierType),
        ZORVIK_PROP(identifier, fIdentifier),
        ZORVIK_PROP(birthDate, fBirthDate),
        ZORVIK_PROP(gender, fGender),
        ZORVIK_PROP(prBookNumber, fPrBookNumber),
        ZORVIK_PROP(name, fName),
        ZORVIK_PROP(address, fAddress),
        ZORVIK_PROP(nationality, fNationality),
        ZORVIK_PROP(phone, fPhone),
        ZORVIK_PROP(email, fEmail),
        ZORVIK_PROP(various, fVarious),
    };
}

// Name, address and the various block are all created up front, so writing a subject emits these
// nested elements even when their strings are empty.
TSubject::TSubject()
    : fName(std::make_unique<TSubjectName>()), fAddress(std::make_unique<TAddress>()),
      fVarious(std::make_unique<TVarious>())
{
}

TSubject::~TSubject() = default;

ZORVIK_DEFINE_CLASS(TRequester)
{
    return {
        ZORVIK_PROP(pmi, fPmi),
        ZORVIK_PROP(pmiDeputy, fPmiDeputy),
        ZORVIK_PROP(qualification, fQualification),
        ZORVIK_PROP(role, fRole),
        ZORVIK_PROP(practiceNumber, fPracticeNumber),
        ZORVIK_PROP(rhifAreaNumber, fRhifAreaNumber),
        ZORVIK_PROP(nhifNumber, fNhifNumber),
        ZORVIK_PROP(phone, fPhone),
        ZORVIK_PROP(email, fEmail),
    };
}

// Only the qualification value is created; its attribute lines become the element's attributes
// when written.
TRequester::TRequester() : fQualification(std::make_unique<TValue>())
{
}

TRequester::~TRequester() = default;

ZORVIK_DEFINE_CLASS(TMavuContent_P001Req)
{
    return {
        ZORVIK_PROP(prescription, fPrescription),
        ZORVIK_PROP(subject, fSubject),
        ZORVIK_PROP(requester, fRequester),
    };
}

// All three parts of the issue request exist from construction, so callers fill prescription,
// subject and requester directly.
TMavuContent_P001Req::TMavuContent_P001Req()
    : fPrescription(std::make_unique<TPrescription>()), fSubject(std::make_unique<TSubject>()),
      fRequester(std::make_unique<TRequester>())
{
}

TMavuContent_P001Req::~TMavuContent_P001Req() = default;

ZORVIK_DEFINE_CLASS(TMavuContent_P002Res)
{
    return {
        ZORVIK_PROP(nrnPrescription, fNrnPrescription),
        ZORVIK_PROP(lrn, fLrn),
        ZORVIK_PROP(status, fStatus),
    };
}

ZORVIK_DEFINE_CLASS(TMavuContent_P007Req)
{
    return {
        ZORVIK_PROP(nrnPrescription, fNrnPrescription),
        ZORVIK_PROP(revokeReason, fRevokeReason),
    };
}

ZORVIK_DEFINE_CLASS(TMavuContent_P008Res)
{
    return {
        ZORVIK_PROP(nrnPrescription, fNrnPrescription),
        ZORVIK_PROP(status, fStatus),
    };
}

ZORVIK_DEFINE_CLASS(TMavuContent_P013Req)
{
    return {
        ZORVIK_PROP(nrnPrescription, fNrnPrescription),
    };
}

ZORVIK_DEFINE_CLASS(TPrescriptionResult)
{
    return {
        ZORVIK_PROP(nrnPrescription, fNrnPrescription),
        ZORVIK_PROP(lrn, fLrn),
        ZORVIK_PROP(status, fStatus),
        ZORVIK_PROP(statusReason, fStatusReason),
        ZORVIK_PROP(isFulfilled, fIsFulfilled),
    };
}

ZORVIK_DEFINE_CLASS(TVerification)
{
    return {
        ZORVIK_PROP(ppn, fPpn), ZORVIK_PROP(gtin, fGtin), ZORVIK_PROP(sn, fSn),
        ZORVIK_PROP(lot, fLot), ZORVIK_PROP(exp, fExp),
    };
}

ZORVIK_DEFINE_CLASS(TSubstitution)
{
    return {
        ZORVIK_PROP(wasSubstituted, fWasSubstituted),
        ZORVIK_PROP(substitutionType, fSubstitutionType),
        ZORVIK_PROP(reason, fReason),
    };
}

ZORVIK_DEFINE_CLASS(TDispenseMedication)
{
    return {
        ZORVIK_PROP(sequenceId, fSequenceId),
        ZORVIK_PROP(medicationCode, fMedicationCode),
        ZORVIK_PROP(form, fForm),
        ZORVIK_PROP(verification, fVerification),
        ZORVIK_PROP(nhifCode, fNhifCode),
        ZORVIK_PROP(quantityValue, fQuantityValue),
        ZORVIK_PROP(isQuantityByForm, fIsQuantityByForm),
        ZORVIK_PROP(whenPrepared, fWhenPrepared),
        ZORVIK_PROP(whenHandedOver, fWhenHandedOver),
        ZORVIK_PROP(paidByPatient, fPaidByPatient),
        ZORVIK_PROP(paidByNhif, fPaidByNhif),
        ZORVIK_PROP(substitution, fSubstitution),
        ZORVIK_PROP(dosageInstruction, fDosageInstruction),
    };
}

// Verification, substitution and dosage instruction are all created, unlike a prescribed
// medication, whose effective dose period starts null.
TDispenseMedication::TDispenseMedication()
    : fVerification(std::make_unique<TVerification>()), fSubstitution(std::make_unique<TSubstitution>()),
      fDosageInstruction(std::make_unique<TDosageInstructions>())
{
}

TDispenseMedication::~TDispenseMedication() = default;

ZORVIK_DEFINE_CLASS(TDispenseGroup)
{
    return {
        ZORVIK_PROP(groupIdentifier, fGroupIdentifier),
        ZORVIK_PROP(medication, fMedication),
    };
}

// A dispense group holds exactly one medication object, created here, rather than a collection.
TDispenseGroup::TDispenseGroup() : fMedication(std::make_unique<TDispenseMedication>())
{
}

TDispenseGroup::~TDispenseGroup() = default;

ZORVIK_DEFINE_EMPTY_CLASS(TDispenseMedicationGroups)

ZORVIK_DEFINE_CLASS(TReceiver)
{
    return {
        ZORVIK_PROP(identifierType, fIdentifierType),
        ZORVIK_PROP(identifier, fIdentifier),
        ZORVIK_PROP(name, fName),
    };
}

TReceiver::TReceiver() : fName(std::make_unique<TSubjectName>())
{
}

TReceiver::~TReceiver() = default;

ZORVIK_DEFINE_CLASS(TDispense)
{
    return {
        ZORVIK_PROP(nrnDispense, fNrnDispense),
        ZORVIK_PROP(fulfilDate, fFulfilDate),
        ZORVIK_PROP(isInternationalFulfil, fIsInternationalFulfil),
        ZORVIK_PROP(group, fGroup),
        ZORVIK_PROP(isPatientReceiver, fIsPatientReceiver),
        ZORVIK_PROP(receiver, fReceiver),
    };
}

// The group collector and the receiver are created; the receiver's own name is created by
// TReceiver's constructor, so the whole chain is ready on construction.
TDispense::TDispense() : fGroup(std::make_unique<TDispenseMedicationGroups>()), fReceiver(std::make_unique<TReceiver>())
{
}

TDispense::~TDispense() = default;

ZORVIK_DEFINE_EMPTY_CLASS(TDispenses)

ZORVIK_DEFINE_CLASS(TResult)
{
    return {
        ZORVIK_PROP(prescription, fPrescription),
        ZORVIK_PROP(dispense, fDispense),
    };
}

// A result starts with an empty dispenses collector, so a prescription without dispensations still
// has a collection to iterate.
TResult::TResult() : fPrescription(std::make_unique<TPrescriptionResult>()), fDispense(std::make_unique<TDispenses>())
{
}

TResult::~TResult() = default;

ZORVIK_DEFINE_EMPTY_CLASS(TResults)

ZORVIK_DEFINE_CLASS(TMavuContent_P014Res)
{
    return {
        ZORVIK_PROP(foundNumber, fFoundNumber),
        ZORVIK_PROP(results, fResults),
    };
}

TMavuContent_P014Res::TMavuContent_P014Res() : fResults(std::make_unique<TResults>())
{
}

TMavuContent_P014Res::~TMavuContent_P014Res() = default;

// ---------------------------------------------------------------------------------------------------------------
// TMavuMessage_ERecipe

namespace {

// Position 0 first; the index of a type is its position minus one.
constexpr const char* kERecipeTypes[] = {"9999", "PBE099", "P001", "P002", "P007", "P008", "P013", "P014", "P099"};
// These types are also entries of kERecipeTypes; membership here alone decides MessageTypeIsError.
constexpr const char* kERecipeErrorTypes[] = {"9999", "PBE099", "P099"};

} // namespace

ZORVIK_DEFINE_EMPTY_CLASS(TMavuMessage_ERecipe)

int TMavuMessage_ERecipe::GetMessageTypeIndex() const
{
    // By the table's rule, "P007" at position 4 gives index 3, which GetContentObject maps to the
    // cancel request.
    return TypeIndexIn(kERecipeTypes, MessageType());
}

bool TMavuMessage_ERecipe::MessageTypeIsError() const
{
    return TypeIsIn(kERecipeErrorTypes, MessageType());
}

QString TMavuMessage_ERecipe::GetActionPath(quint32 index) const
{
    // Any index above 2 yields an empty path.
    switch (index) {
    case 0:
        return QStringLiteral("issue");
    case 1:
        return QStringLiteral("cancel");
    case 2:
        return QStringLiteral("fetchdispense");
    default:
        return {};
    }
}

std::unique_ptr<TObject> TMavuMessage_ERecipe::GetContentObject() const
{
    // Worked through the table: "P001" at position 2 gives 1 (issue request), "P014" at position 7
    // gives 6 (dispensing-check answer); "P099" at position 8 gives 7 and falls to the error
    // contents.
    switch (GetMessageTypeIndex()) {
    case 1:
        return std::make_unique<TMavuContent_P001Req>();
    case 2:
        return std::make_unique<TMavuContent_P002Res>();
    case 3:
        return std::make_unique<TMavuContent_P007Req>();
    case 4:
        return std::make_unique<TMavuContent_P008Res>();
    case 5:
        return std::make_unique<TMavuContent_P013Req>();
    case 6:
        return std::make_unique<TMavuContent_P014Res>();
    default:
        return std::make_unique<TMavuContent_ErrorRes>();
    }
}

TMavuNSInfo TMavuMessage_ERecipe::GetMavuNS() const
{
    return NationalNS(true);
}

void TMavuMessage_ERecipe::PrepareProperty(std::string_view name, TObject& instance)
{
    // The base class prepares the property first; the period is then added only where it is still
    // null, so one already set is never replaced.
    TMavuMessage::PrepareProperty(name, instance);
    // The cast limits the creation to medications; another class with a property of the same name
    // is left as the base class prepared it.
    if (name == "effectiveDosePeriod") {
        if (auto* medication = dynamic_cast<TMedication*>(&instance); medication && !medication->fEffectiveDosePeriod)
            medication->fEffectiveDosePeriod = std::make_unique<TEffectiveDosePeriod>();
    }
}

void RegisterERecipeClasses()
{
    // The message layer's classes are registered before this one on every call.
    RegisterMessageClasses();
    static std::once_flag once;
    // std::call_once runs the registration once, even when several threads call this function at
    // the same time.
    std::call_once(once, [] { TClassRegistry::Instance().Register(TMavuMessage_ERecipe::StaticClass()); });
}
