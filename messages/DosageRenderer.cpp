/*
 * Holds the installed dosage renderer in an atomic pointer that the setter replaces and the getter
 * reads.
 */
#include "messages/DosageRenderer.h"

#include <atomic>

namespace {

std::atomic<IDosageRenderer*> gRenderer{nullptr};

} // namespace

void SetDosageRenderer(IDosageRenderer* renderer)
{
    gRenderer = renderer;
}

IDosageRenderer* InstalledDosageRenderer()
{
    return gRenderer.load();
}
