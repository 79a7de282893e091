#pragma once

// Process-wide state that the message classes read but do not own: the environment of a URL or log entry made
// without an exchange client (an exchange passes its context's environment explicitly), and the kind of
// counterpart of the last exchange (it decides whether error and warning descriptions are looked up locally),
// which the exchange client sets.

#include "messages/Envelope.h"

#include <QString>

// The environment of messages used outside an exchange. Until it is set it follows the application's trace switch
// (GetTestEnvironment); set only where no exchange is involved (tools, tests).
bool ExchangeTestEnvironment();
void SetExchangeTestEnvironment(bool test);

// The kind of counterpart of the exchange in progress or last finished; ns_Mavu until an exchange sets it.
TMavuNS LastExchangeKind();
void SetLastExchangeKind(TMavuNS kind);
