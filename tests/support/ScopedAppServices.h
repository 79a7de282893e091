#pragma once

// Installs a test's services object for the life of the scope and restores the neutral defaults afterwards, so a
// failed assertion cannot leave one test's doctor or lookup in place for the next.

#include "common/AppServices.h"

namespace testsupport {

class TScopedAppServices
{
public:
    explicit TScopedAppServices(IAppServices& services) { SetAppServices(&services); }
    ~TScopedAppServices() { SetAppServices(nullptr); }
    TScopedAppServices(const TScopedAppServices&) = delete;
    TScopedAppServices& operator=(const TScopedAppServices&) = delete;
};

} // namespace testsupport
