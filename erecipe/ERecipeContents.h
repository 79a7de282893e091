#pragma once

// The e-prescription messages: the message class and every contents class of the issue (P001 / P002), cancel
// (P007 / P008) and dispensing-check (P013 / P014) exchanges. Properties are declared in wire order; objects marked
// "created" exist from construction and go with their owner.

#include "messages/Collections.h"
#include "messages/DosageInstruction.h"
#include "messages/MavuMessage.h"

#include <QString>
#include <memory>

class TEffectiveDosePeriod : public TObject
{
    ZORVIK_MAPPED_CLASS(TEffectiveDosePeriod, TObject)
public:
    QString fStart;
    QString fEnd;
};

class TMedication : public TObject
{
    ZORVIK_MAPPED_CLASS(TMedication, TObject)
public:
    TMedication();
    ~TMedication() override;
    QString fSequenceId;
    QString fMedicationCode;
    QString fForm;
    QString fPriority;
    QString fNote;
    QString fMkb;
    QString fNhifCode;
    QString fQuantityValue;
    QString fIsQuantityByForm;
    QString fIsSubstitutionAllowed;
    // Null until set or read: the issue request never carries it, and a request read back must write the same
    // bytes. The message creates it when a document brings the element (TMavuMessage_ERecipe::PrepareProperty).
    std::unique_ptr<TEffectiveDosePeriod> fEffectiveDosePeriod;
    std::unique_ptr<TDosageInstructions> fDosageInstruction; // created
};

class TMedications : public TTypedCollector<TMedication>
{
    ZORVIK_MAPPED_CLASS(TMedications, TCollector)
public:
    TMedication* GetMedication(int index) const { return Item(index); }
    void SetMedication(int index, TMedication* medication) { SetItem(index, medication); }
};

class TMedicationGroup : public TObject
{
    ZORVIK_MAPPED_CLASS(TMedicationGroup, TObject)
public:
    TMedicationGroup();
    ~TMedicationGroup() override;
    QString fGroupIdentifier;
    std::unique_ptr<TMedications> fMedications; // created; wire name "medication"
};

class TMedicationGroups : public TTypedCollector<TMedicationGroup>
{
    ZORVIK_MAPPED_CLASS(TMedicationGroups, TCollector)
public:
    TMedicationGroup* GetGroup(int index) const { return Item(index); }
};

class TPrescription : public TObject
{
    ZORVIK_MAPPED_CLASS(TPrescription, TObject)
public:
    TPrescription();
    ~TPrescription() override;
    QString fLrn;
    QString fAuthoredOn;
    QString fCategory;
    QString fIsProtocolBased;
    QString fProtocolNumber;
    QString fProtocolDate;
    QString fRhifNumber;
    QString fBasedOn;
    QString fFinancingSource;
    QString fDispensationType;
    QString fAllowedRepeatsNumber;
    QString fSupplements;
    std::unique_ptr<TMedicationGroups> fGroup; // created
};

class TSubjectName : public TObject
{
    ZORVIK_MAPPED_CLASS(TSubjectName, TObject)
public:
    QString fGiven;
    QString fMiddle;
    QString fFamily;
};

class TAddress : public TObject
{
    ZORVIK_MAPPED_CLASS(TAddress, TObject)
public:
    QString fCountry;
    QString fCounty;
    QString fCity;
    QString fLine;
    QString fPostalCode;
};

class TVarious : public TObject
{
    ZORVIK_MAPPED_CLASS(TVarious, TObject)
public:
    QString fAge;
    QString fWeight;
    QString fIsPregnant;
    QString fIsBreastFeeding;
};

class TSubject : public TObject
{
    ZORVIK_MAPPED_CLASS(TSubject, TObject)
public:
    TSubject();
    ~TSubject() override;
    QString fIdentifierType;
    QString fIdentifier;
    QString fBirthDate;
    QString fGender;
    QString fPrBookNumber;
    std::unique_ptr<TSubjectName> fName; // created
    std::unique_ptr<TAddress> fAddress;  // created
    QString fNationality;
    QString fPhone;
    QString fEmail;
    std::unique_ptr<TVarious> fVarious; // created
};

class TRequester : public TObject
{
    ZORVIK_MAPPED_CLASS(TRequester, TObject)
public:
    TRequester();
    ~TRequester() override;
    QString fPmi;
    QString fPmiDeputy;
    std::unique_ptr<TValue> fQualification; // created; its attribute lines are the element's attributes
    QString fRole;
    QString fPracticeNumber;
    QString fRhifAreaNumber;
    QString fNhifNumber;
    QString fPhone;
    QString fEmail;
};

// Issue request.
class TMavuContent_P001Req : public TObject
{
    ZORVIK_MAPPED_CLASS(TMavuContent_P001Req, TObject)
public:
    TMavuContent_P001Req();
    ~TMavuContent_P001Req() override;
    std::unique_ptr<TPrescription> fPrescription; // created
    std::unique_ptr<TSubject> fSubject;           // created
    std::unique_ptr<TRequester> fRequester;       // created
};

// Issue answer.
class TMavuContent_P002Res : public TObject
{
    ZORVIK_MAPPED_CLASS(TMavuContent_P002Res, TObject)
public:
    QString fNrnPrescription;
    QString fLrn;
    QString fStatus;
};

// Cancel request.
class TMavuContent_P007Req : public TObject
{
    ZORVIK_MAPPED_CLASS(TMavuContent_P007Req, TObject)
public:
    QString fNrnPrescription;
    QString fRevokeReason;
};

// Cancel answer.
class TMavuContent_P008Res : public TObject
{
    ZORVIK_MAPPED_CLASS(TMavuContent_P008Res, TObject)
public:
    QString fNrnPrescription;
    QString fStatus;
};

// Dispensing-check request.
class TMavuContent_P013Req : public TObject
{
    ZORVIK_MAPPED_CLASS(TMavuContent_P013Req, TObject)
public:
    QString fNrnPrescription;
};

class TPrescriptionResult : public TObject
{
    ZORVIK_MAPPED_CLASS(TPrescriptionResult, TObject)
public:
    QString fNrnPrescription;
    QString fLrn;
    QString fStatus;
    QString fStatusReason;
    QString fIsFulfilled;
};

class TVerification : public TObject
{
    ZORVIK_MAPPED_CLASS(TVerification, TObject)
public:
    QString fPpn;
    QString fGtin;
    QString fSn;
    QString fLot;
    QString fExp;
};

class TSubstitution : public TObject
{
    ZORVIK_MAPPED_CLASS(TSubstitution, TObject)
public:
    QString fWasSubstituted;
    QString fSubstitutionType;
    QString fReason;
};

class TDispenseMedication : public TObject
{
    ZORVIK_MAPPED_CLASS(TDispenseMedication, TObject)
public:
    TDispenseMedication();
    ~TDispenseMedication() override;
    QString fSequenceId;
    QString fMedicationCode;
    QString fForm;
    std::unique_ptr<TVerification> fVerification; // created
    QString fNhifCode;
    QString fQuantityValue;
    QString fIsQuantityByForm;
    QString fWhenPrepared;
    QString fWhenHandedOver;
    QString fPaidByPatient;
    QString fPaidByNhif;
    std::unique_ptr<TSubstitution> fSubstitution;            // created
    std::unique_ptr<TDosageInstructions> fDosageInstruction; // created
};

class TDispenseGroup : public TObject
{
    ZORVIK_MAPPED_CLASS(TDispenseGroup, TObject)
public:
    TDispenseGroup();
    ~TDispenseGroup() override;
    QString fGroupIdentifier;
    std::unique_ptr<TDispenseMedication> fMedication; // created; one object, not a collection
};

class TDispenseMedicationGroups : public TTypedCollector<TDispenseGroup>
{
    ZORVIK_MAPPED_CLASS(TDispenseMedicationGroups, TCollector)
};

class TReceiver : public TObject
{
    ZORVIK_MAPPED_CLASS(TReceiver, TObject)
public:
    TReceiver();
    ~TReceiver() override;
    QString fIdentifierType;
    QString fIdentifier;
    std::unique_ptr<TSubjectName> fName; // created
};

class TDispense : public TObject
{
    ZORVIK_MAPPED_CLASS(TDispense, TObject)
public:
    TDispense();
    ~TDispense() override;
    QString fNrnDispense;
    QString fFulfilDate;
    QString fIsInternationalFulfil;
    std::unique_ptr<TDispenseMedicationGroups> fGroup; // created
    QString fIsPatientReceiver;
    std::unique_ptr<TReceiver> fReceiver; // created
};

class TDispenses : public TTypedCollector<TDispense>
{
    ZORVIK_MAPPED_CLASS(TDispenses, TCollector)
public:
    TDispense* GetDispense(int index) const { return Item(index); }
};

class TResult : public TObject
{
    ZORVIK_MAPPED_CLASS(TResult, TObject)
public:
    TResult();
    ~TResult() override;
    std::unique_ptr<TPrescriptionResult> fPrescription; // created
    std::unique_ptr<TDispenses> fDispense;              // created
};

class TResults : public TTypedCollector<TResult>
{
    ZORVIK_MAPPED_CLASS(TResults, TCollector)
public:
    TResult* GetResult(int index) const { return Item(index); }
};

// Dispensing-check answer.
class TMavuContent_P014Res : public TObject
{
    ZORVIK_MAPPED_CLASS(TMavuContent_P014Res, TObject)
public:
    TMavuContent_P014Res();
    ~TMavuContent_P014Res() override;
    QString fFoundNumber;
    std::unique_ptr<TResults> fResults; // created
};

// E-prescription messages: the national system, signed. The operations use API version "v3".
class TMavuMessage_ERecipe : public TMavuMessage
{
    ZORVIK_MAPPED_CLASS(TMavuMessage_ERecipe, TMavuMessage)
public:
    int GetMessageTypeIndex() const override;
    bool MessageTypeIsError() const override;
    // 0 "issue", 1 "cancel", 2 "fetchdispense".
    QString GetActionPath(quint32 index) const override;
    // The contents class of the header's type; an error answer contents for error types and unknown types.
    std::unique_ptr<TObject> GetContentObject() const override;
    TMavuNSInfo GetMavuNS() const override;
    // Also creates a medication's effective dose period when its element arrives.
    void PrepareProperty(std::string_view name, TObject& instance) override;
};

// Registers TMavuMessage_ERecipe (and the message layer's classes) by class name. Idempotent.
void RegisterERecipeClasses();
