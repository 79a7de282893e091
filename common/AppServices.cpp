/*
 * Holds a process-wide services pointer; AppServices returns it, or a default instance while none
 * is set, whose code list lookup answers empty strings.
 */
#include "common/AppServices.h"

#include <atomic>

namespace {

class TNoCodeLists : public ICodeListLookup
{
public:
    QString LookupValue(const QString&, const QString&) override { return {}; }
};

IAppServices gDefaults;
std::atomic<IAppServices*> gServices{nullptr};

} // namespace

ICodeListLookup& IAppServices::CodeListLookup()
{
    static TNoCodeLists none;
    return none;
}

void SetAppServices(IAppServices* services)
{
    // Passing nullptr brings back the defaults.
    gServices = services;
}

IAppServices& AppServices()
{
    IAppServices* services = gServices.load();
    return services ? *services : gDefaults;
}
