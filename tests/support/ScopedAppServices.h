#pragma once

// Installs a test's services object for the life of the scope and restores the neutral defaults afterwards, so a
// failed assertion cannot leave one test's doctor or lookup in place for the next.

#include "common/AppServices.h"

#include <utility>
#include <vector>

namespace testsupport {

class TScopedAppServices
{
public:
    explicit TScopedAppServices(IAppServices& services) { SetAppServices(&services); }
    ~TScopedAppServices() { SetAppServices(nullptr); }
    TScopedAppServices(const TScopedAppServices&) = delete;
    TScopedAppServices& operator=(const TScopedAppServices&) = delete;
};

// The practice step of the first start and of a login without a practice, answered in advance; remembers its
// calls (newUser, practiceExists).
struct TRecordedPractice : IAppServices
{
    bool OpenPractice(bool newUser, bool practiceExists) override
    {
        calls.emplace_back(newUser, practiceExists);
        return answer;
    }
    std::vector<std::pair<bool, bool>> calls;
    bool answer = true;
};

} // namespace testsupport
