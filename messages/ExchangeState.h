#pragma once

// Process-wide state of the exchange that the message classes read but do not own: the test-environment switch
// of the exchange client (it selects the test hosts of every URL), the kind of counterpart of the last exchange
// (it decides whether error and warning descriptions are looked up locally), and the code-list lookup behind those
// descriptions. The exchange client sets the first two before each send; the code-list registry installs the
// lookup when it starts.

#include "messages/Envelope.h"

#include <QString>

// The exchange client's test-environment switch. Until it is set it follows the application's trace switch
// (GetTestEnvironment).
bool ExchangeTestEnvironment();
void SetExchangeTestEnvironment(bool test);

// The kind of counterpart of the exchange in progress or last finished; ns_Mavu until an exchange sets it.
TMavuNS LastExchangeKind();
void SetLastExchangeKind(TMavuNS kind);

// Looks a key up in a local code list ("CL999" error codes, "CL998" warning codes).
class ICodeListLookup
{
public:
    virtual ~ICodeListLookup() = default;
    // The value (description) of key in the list; empty when the list cannot be had or lacks the key.
    virtual QString LookupValue(const QString& listName, const QString& key) = 0;
};

// The installed lookup, or one that finds nothing. The caller keeps ownership; null restores the default.
void SetCodeListLookup(ICodeListLookup* lookup);
ICodeListLookup& CodeListLookup();
