/*
 * Keeps the environment switch and the kind of the last exchange in atomics, the kind stored as
 * its one-byte ordinal.
 */
#include "messages/ExchangeState.h"

#include "common/Settings.h"

#include <atomic>

namespace {

// -1: not set (follow the trace switch), 0 / 1: set.
std::atomic<int> gTestEnvironment{-1};
std::atomic<quint8> gLastKind{quint8(TMavuNS::ns_Mavu)};

} // namespace

bool ExchangeTestEnvironment()
{
    const int v = gTestEnvironment.load();
    // Until SetExchangeTestEnvironment runs, the settings' test flag decides; after that, the
    // stored 0 or 1 does.
    return v < 0 ? GetTestEnvironment() : v > 0;
}

void SetExchangeTestEnvironment(bool test)
{
    gTestEnvironment = test ? 1 : 0;
}

TMavuNS LastExchangeKind()
{
    return TMavuNS(gLastKind.load());
}

void SetLastExchangeKind(TMavuNS kind)
{
    gLastKind = quint8(kind);
}
