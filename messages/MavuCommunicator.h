#pragma once

// The exchange client: every exchange with the national system and the fund goes through here. A message is
// serialized, its URL decided, an access token obtained for the doctor's certificate, and the library call runs on
// a worker thread while the user-interface thread keeps processing events behind the waiting window; the answer
// text comes back as a message object of the request's class.
//
// Only the user-interface thread uses the communicator and the token cache; the worker touches nothing but its
// own fields and the library.

#include "messages/ExchangeContext.h"
#include "messages/MavuMessage.h"

#include <QString>
#include <memory>

// How a request is sent; the ordinal crosses to the library as one byte (MAVU_SM_*).
enum class TSendMethod : quint8
{
    sm_Get = 0,
    sm_Post = 1,
    sm_GetDownload = 2,
    sm_PostDownload = 3,
};

// The pSettings.ini key of section [endpoints] that holds the host of a kind of counterpart in an environment
// (apiHost, apiHostTest, fundApiHost, fundApiHostTest).
QString EndpointHostKey(TMavuNS kind, bool testEnvironment);
// Empty when the endpoint's host for the environment is set and well-formed; otherwise the user text (Bulgarian)
// that names the setting to fill in or correct.
QString EndpointProblem(const TMavuNSInfo& ns, bool testEnvironment);
// The same for a prepared URL: an "https://" address whose host part names a host, without blanks.
QString ExchangeUrlProblem(const QString& url, TMavuNS kind, bool testEnvironment);
// An error answer (type "9999", one error with the text as description) of the named message class, as the
// library answers a failed exchange: callers show it with DetectError like any other error answer.
std::unique_ptr<TMavuMessage> BuildRefusal(const QString& className, const QString& text, const QString& key);

// The client of one operation's exchanges, built from its context: the context's environment selects the hosts of
// every URL and of the token request. Each operation makes its own; what outlives it is the process's token cache
// (ClearTokenCache at program end). Used on the user-interface thread only.
class TMavuCommunicator
{
public:
    explicit TMavuCommunicator(const TExchangeContext& context);
    ~TMavuCommunicator();
    TMavuCommunicator(const TMavuCommunicator&) = delete;
    TMavuCommunicator& operator=(const TMavuCommunicator&) = delete;

    // Empties the token cache (program end); the next exchange asks for new tokens.
    static void ClearTokenCache();

    // Sends a message: the body by the endpoint's kind (JSON for the fund's REST kind, no body and GET for a
    // code-list message there; XML otherwise), to m.GetMessageURL(path). Null when nothing was sent (no certificate
    // number outside the fund's REST kind, no URL, no body) or no message came back. The caller owns the answer.
    // aTest is accepted and not used.
    std::unique_ptr<TMavuMessage> Send(const TMavuMessage& m, const QString& certificateNumber, const QString& path,
                                       bool aTest = false);
    // Sends prepared text to a prepared URL with the current endpoint (pNSInfo) and parses the answer as the
    // registered class className. Failed and error exchanges are written to the exchange log.
    std::unique_ptr<TMavuMessage> Send(TSendMethod method, const QString& data, const QString& url,
                                       const QString& certificateNumber, const QString& className, bool aTest = false);
    // The access token (or challenge) to send: empty when RequireAuth is false; the cached one while it has not
    // expired; otherwise a new one from the authentication service (empty when that fails).
    QString GetToken(const QString& certificateNumber);
    // The cached token or challenge text for the certificate; empty when none.
    static QString ReadTokenFromList(const QString& certificateNumber);
    // An unsigned exchange without body that returns the raw answer (for sm_GetDownload the saved file's path);
    // switches the endpoint to kind ns_Mavu, unsigned.
    QString DownloadFile(TSendMethod method, const QString& url, const QString& certificateNumber);
    // One entry in logs/I0xx.log. token is written as given: pass a masked token.
    static void LogToFile(const QString& url, const QString& token, const QString& data, const QString& result);

    // The raw exchange: waiting window, token, the library call on a worker thread; the answer text.
    QString SendToMavuThread(TSendMethod method, const QString& data, const QString& url,
                             const QString& certificateNumber, bool aTest = false);
    // The raw token request and its parsing into the cache; the new token or challenge text, empty on failure.
    QString GetTokenMavu(const QString& certificateNumber);

    bool RequireAuth() const { return fRequireAuth; }
    void SetRequireAuth(bool value) { fRequireAuth = value; }
    // Selects the test endpoints of every URL and of the token request: the context's.
    bool TestEnvironment() const { return fContext.TestEnvironment; }
    const TExchangeContext& Context() const { return fContext; }
    // The endpoint of the exchange in progress. A TypeNS other than that of the cached tokens empties the token
    // cache first.
    const TMavuNSInfo& pNSInfo() const { return fNSInfo; }
    void SetpNSInfo(const TMavuNSInfo& info);
    // Whether the next exchange shows the waiting window; set back to true after every exchange.
    bool ShowWaitingForm() const { return fShowWaitingForm; }
    void SetShowWaitingForm(bool value) { fShowWaitingForm = value; }

private:
    // The cached token for the exchange log: masked, or the challenge's first characters.
    static QString LoggedToken(const QString& certificateNumber);

    const TExchangeContext fContext;
    bool fRequireAuth = true;
    TMavuNSInfo fNSInfo;
    bool fShowWaitingForm = true;
};
