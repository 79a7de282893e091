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
    virtual QString Render(const TDosageInstruction& dosage, TMavuNS kind) = 0;
};

// The caller keeps ownership; null removes it.
void SetDosageRenderer(IDosageRenderer* renderer);
// The installed renderer, or null.
IDosageRenderer* InstalledDosageRenderer();
