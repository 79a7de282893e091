#pragma once

// The Bulgarian sentence of one structured dosage instruction ("2 таблетки перорално 3 пъти на ден"), built from
// the national code lists (routes CL013, time units CL020, times of intake CL034, dosage forms CL035; the fund's
// NCL016–NCL019 for its REST kinds) and the dosage-form words of Mavu/Nomenclature/form.json, which the
// installation ships and which is never downloaded.
//
// One instance per process. The lists are looked up in the registry (EnsureCodeListsFor fetches them before an
// issue); form.json is read once (the first call prepares, whatever kind later calls pass). Used from the
// user-interface thread only.

#include "messages/DosageInstruction.h"
#include "messages/DosageRenderer.h"
#include "messages/ExchangeContext.h"
#include "nomenclatures/NomenclatureRegistry.h"

#include <QString>
#include <memory>

class TMAVUDosageParser : public IDosageRenderer
{
public:
    static TMAVUDosageParser& Instance();
    static void FreeInstance();

    // How the numbers of a sentence are written: for the national system, or for a person on paper.
    enum class TNumbers
    {
        Wire,    // DecimalText: 0.5, 1000000
        Printed, // PrintedNumberText: 0,5, 1 000 000
    };

    // Sets the kind, prepares once and renders.
    static QString DosageParser(const TDosageInstruction& dosage, TMavuNS typeNS, TNumbers numbers = TNumbers::Wire);

    // The P001 builder's hook.
    QString Render(const TDosageInstruction& dosage, TMavuNS kind) override { return DosageParser(dosage, kind); }
    // The printout's hook.
    QString RenderPrinted(const TDosageInstruction& dosage, TMavuNS kind) override
    {
        return DosageParser(dosage, kind, TNumbers::Printed);
    }

    // The code lists of the sentences for a kind of counterpart (comma-separated).
    static QString CodeListNames(TMavuNS kind);
    // Makes the lists of the kind present (EnsureCodeLists, from the production system whatever the context's
    // environment); a failed download shows its error text. False when a list could not be had.
    static bool EnsureCodeListsFor(TMavuNS kind, const TExchangeContext& context);
    // Reads form.json for the national kind. Raises EConvertError when form.json is neither empty nor a JSON
    // object (and stays unprepared).
    virtual void Prepare();
    // The sentence; empty when the form or route list cannot be had.
    virtual QString Parse(const TDosageInstruction& dosage, TNumbers numbers = TNumbers::Wire) const;

    // The words of a form.json file: key = trimmed member name, value = "single", plural = "plural" (member names
    // without regard to case). A missing or empty file gives an empty list.
    static std::unique_ptr<TMavuNomenclature> ReadFormWords(const QString& fileName);

    bool IsUpdated = false;
    std::unique_ptr<TMavuNomenclature> Forms = std::make_unique<TMavuNomenclature>();
    TMavuNS TypeNS = TMavuNS::ns_Mavu;

    ~TMAVUDosageParser() override = default;

protected:
    TMAVUDosageParser() = default;
};
