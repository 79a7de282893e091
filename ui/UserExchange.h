#pragma once

// The exchange context of the logged-in doctor: the requester from the user record, the signing certificate
// chosen in this run (the code lists and the practice request never open the certificate dialog themselves) and
// the environment of the trace switch.

#include "accounts/UserSession.h"
#include "messages/ExchangeContext.h"

TExchangeContext UserExchangeContext(const TUserInfo& user);
// The same for the session's doctor.
TExchangeContext UserExchangeContext(const TUserSession& session);
// The same for the application's session (ActiveSession).
TExchangeContext UserExchangeContext();
