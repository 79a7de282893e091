/*
 * Builds an exchange context by copying the doctor's user fields into the requester. It adds the
 * certificate serial number and the test-environment switch. The other overloads only resolve
 * which user to use.
 */
#include "ui/UserExchange.h"

#include "common/Settings.h"
#include "messages/CertificateCache.h"

TExchangeContext UserExchangeContext(const TUserInfo& user)
{
    TExchangeContext context;
    TRequesterInfo& requester = context.Requester;
    requester.UIN = user.UIN;
    requester.Sender = user.Sender;
    requester.Speciality = user.Speciality;
    requester.NhifCode = user.nhifCode;
    requester.Rhif = user.rhif;
    requester.RhifRegion = user.rhifRegion;
    requester.Practice = user.Practice;
    requester.Phone = user.Phone;
    // The certificate record starts value-initialised, so the serial number is read from defined
    // fields.
    TCertificateInfo info{};
    Certificate(info);
    context.CertificateNumber = CertificateSerialNumber(info);
    context.TestEnvironment = GetTestEnvironment();
    return context;
}

TExchangeContext UserExchangeContext(const TUserSession& session)
{
    return UserExchangeContext(session.User());
}

// Chain: ActiveSession, then session.User(), then the field copy above.
TExchangeContext UserExchangeContext()
{
    return UserExchangeContext(ActiveSession());
}
