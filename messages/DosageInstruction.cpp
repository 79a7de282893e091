/*
 * Lists the mapped properties of a dosage instruction, pairing each external name with its field,
 * and gives the list class none of its own.
 */
#include "messages/DosageInstruction.h"

ZORVIK_DEFINE_CLASS(TDosageInstruction)
{
    return {
        ZORVIK_PROP(sequence, fSequence),
        ZORVIK_PROP(asNeeded, fAsNeeded),
        ZORVIK_PROP(route, fRoute),
        ZORVIK_PROP(doseQuantityValue, fDoseQuantityValue),
        ZORVIK_PROP(doseQuantityCode, fDoseQuantityCode),
        ZORVIK_PROP(frequency, fFrequency),
        ZORVIK_PROP(period, fPeriod),
        ZORVIK_PROP(periodUnit, fPeriodUnit),
        ZORVIK_PROP(boundsDuration, fBoundsDuration),
        ZORVIK_PROP(boundsDurationUnit, fBoundsDurationUnit),
        ZORVIK_PROP(when, fWhen),
        ZORVIK_PROP(offset, fOffset),
        ZORVIK_PROP(text, fText),
        ZORVIK_PROP(interpretation, fInterpretation),
    };
}

// Both integer lists exist from construction, so fWhen and fOffset are never null; the JSON reader
// skips a null object property, so without them the when and offset values could not be filled.
TDosageInstruction::TDosageInstruction()
    : fWhen(std::make_unique<TIntCollector>()), fOffset(std::make_unique<TIntCollector>())
{
}

TDosageInstruction::~TDosageInstruction() = default;

ZORVIK_DEFINE_EMPTY_CLASS(TDosageInstructions)
