#pragma once

// The dosage text of the medications of an issued prescription. The code-list library renders it; the application
// installs that renderer at start-up and removes it at the end. Without one (unit tests, tools) the text stays
// empty. Installed and read on the user-interface thread.

#include "messages/DosageInstruction.h"
#include "messages/Envelope.h"

#include <QString>

// Renders one dosage instruction as a Bulgarian sentence for a kind of counterpart (the code lists differ by kind).
class IDosageRenderer
{
public:
    virtual ~IDosageRenderer() = default;
    // The sentence the national system receives: numbers as plain decimals with "." (DecimalText).
    virtual QString Render(const TDosageInstruction& dosage, TMavuNS kind) = 0;
    // The same sentence for paper: the same words, numbers in Bulgarian form (PrintedNumberText). A renderer that
    // knows no paper form gives its wire sentence.
    virtual QString RenderPrinted(const TDosageInstruction& dosage, TMavuNS kind) { return Render(dosage, kind); }
};

// The caller keeps ownership; null removes it.
void SetDosageRenderer(IDosageRenderer* renderer);
// The installed renderer, or null.
IDosageRenderer* InstalledDosageRenderer();
