#pragma once

// Process-wide state of the exchange that the message classes read but do not own: the test-environment switch
// of the exchange client (it selects the test hosts of every URL) and the kind of counterpart of the last exchange
// (it decides whether error and warning descriptions are looked up locally). The exchange client sets both before
// each send.

#include "messages/Envelope.h"

#include <QString>

// The exchange client's test-environment switch. Until it is set it follows the application's trace switch
// (GetTestEnvironment).
bool ExchangeTestEnvironment();
void SetExchangeTestEnvironment(bool test);

// The kind of counterpart of the exchange in progress or last finished; ns_Mavu until an exchange sets it.
TMavuNS LastExchangeKind();
void SetLastExchangeKind(TMavuNS kind);
