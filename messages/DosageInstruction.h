#pragma once

// One structured dosage instruction of a prescribed medicine, as it travels inside the e-prescription messages,
// and the renderer interface that turns it into Bulgarian text. Kept in the message layer because both the
// prescription contents and the dosage-text renderer (nomenclatures/) build on it.

#include "messages/Collections.h"
#include "messages/Envelope.h"

#include <QString>
#include <memory>

// Integer and floating values start at -1, the mapping's "absent" value, so that an instruction read from an
// answer writes back exactly the elements it was read from.
class TDosageInstruction : public TObject
{
    ZORVIK_MAPPED_CLASS(TDosageInstruction, TObject)
public:
    TDosageInstruction();
    ~TDosageInstruction() override;

    qint32 fSequence = -1;
    bool fAsNeeded = false;
    qint32 fRoute = -1;                     // CL013 key
    double fDoseQuantityValue = -1;         // dose per intake
    QString fDoseQuantityCode;              // CL035 key
    qint32 fFrequency = -1;                 // intakes per period
    qint32 fPeriod = -1;                    // length of the period
    QString fPeriodUnit;                    // CL020 key
    qint32 fBoundsDuration = -1;            // duration of the treatment; <= 0: none
    QString fBoundsDurationUnit;            // CL020 key
    std::unique_ptr<TIntCollector> fWhen;   // CL034 keys
    std::unique_ptr<TIntCollector> fOffset; // minutes, by position in fWhen
    QString fText;
    QString fInterpretation;
};

class TDosageInstructions : public TTypedCollector<TDosageInstruction>
{
    ZORVIK_MAPPED_CLASS(TDosageInstructions, TCollector)
public:
    TDosageInstruction* GetDosageInstruction(int index) const { return Item(index); }
};
