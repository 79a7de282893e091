#pragma once

// The exchange context of the logged-in doctor: the requester from the user record, the signing certificate
// chosen in this run (the code lists and the practice request never open the certificate dialog themselves) and
// the environment of the trace switch.

#include "accounts/UserInfo.h"
#include "messages/ExchangeContext.h"

TExchangeContext UserExchangeContext(const TUserInfo& user);
// The same for the current user.
TExchangeContext UserExchangeContext();
