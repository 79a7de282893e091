#pragma once

// The main window as the integration server sees it, reduced to the remote login: the accepted account is logged
// into the test's session, as the main window logs it into the application's. The editor is never opened.

#include "accounts/UserSession.h"
#include "server/ServerHost.h"

namespace testsupport {

class TSessionServerHost : public IServerHost
{
public:
    explicit TSessionServerHost(TUserSession& session) : fSession(session) {}

    void RemoteLogin(TUserInfo account) override { fSession.LogIn(std::move(account)); }
    bool DSAddRecipe(const TAddRecipeParams& /*params*/) override { return false; }

private:
    TUserSession& fSession;
};

} // namespace testsupport
