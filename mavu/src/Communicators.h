#pragma once

// The communicators: one HTTPS request to one address, with the user's certificate as TLS client certificate when
// the server asks for one, an optional enveloped signature of the body, and the turning of statuses that are not
// accepted into the library's error answer. A communicator lives for one library call.

#include "mavu/src/CertStore.h"
#include "messages/Envelope.h"

#include <QByteArray>
#include <QString>
#include <exception>
#include <functional>

namespace mavu {

enum class TSendMethod : quint8
{
    sm_Get = 0,
    sm_Post = 1,
    sm_GetDownload = 2,
    sm_PostDownload = 3,
};
TSendMethod MethodFromOrdinal(int ordinal);

// Which certificate the user chose in the library's dialog (TCertificateDialog).
TCertificateRef ChooseCertificate(const TCertStore& store);

// The error of an exchange or a certificate dialog that needed a certificate while the dialogs were turned off.
QString NoCertificateChosenText();

// The save dialog of downloads: the chosen path, empty when declined. Tests replace it.
using TSaveFileChooser = std::function<QString(const QString& suggestedName, const QString& filter)>;
void SetSaveFileChooserForTests(TSaveFileChooser chooser);

class TMavuBasicComunicator
{
public:
    TMavuBasicComunicator();
    virtual ~TMavuBasicComunicator();
    TMavuBasicComunicator(const TMavuBasicComunicator&) = delete;
    TMavuBasicComunicator& operator=(const TMavuBasicComunicator&) = delete;

    TMavuNS mavuNS() const { return fMavuNS; }
    void SetMavuNS(TMavuNS ns) { fMavuNS = ns; }
    bool TestEnvironment() const { return fTestEnvironment; }
    void SetTestEnvironment(bool test) { fTestEnvironment = test; }
    const QString& CertificateNumber() const { return fCertificateNumber; }
    // A non-empty number looks the certificate up in the store; no match leaves Certificate empty.
    void SetCertificateNumber(const QString& number);
    const QString& Uri() const { return fUri; }
    // An empty address selects the kind's default token address (the national or the fund's authentication
    // service, production or test as TestEnvironment says); the fund's REST kinds have none.
    void SetUri(const QString& uri);
    // Seconds of silence (and for the connection to stand) before a request fails; not a limit on the whole
    // transfer.
    void SetTimeout(int seconds) { fTimeout = seconds > 0 ? seconds : 60; }

    const TCertificateRef& Certificate() const { return fCertificate; }
    void SetCertificate(TCertificateRef cert) { fCertificate = std::move(cert); }
    QString ReceiveData() const { return QString::fromUtf8(fReceiveSS); }
    const QByteArray& ReceivedStream() const { return fReceiveSS; }
    const QString& ReceivedFileName() const { return fReceivedFileName; }

    // Shows the certificate dialog once per communicator when no certificate is set yet. With the dialogs turned
    // off (nobody at the screen) nothing is shown and the choice counts as not made (NoCertificateChosenText).
    virtual void DetectCertificate();
    // The error answer for a status: "Http code : %d", reason "( phrase ) server's reason", faultyAttribute
    // "HttpError", in the form of the kind; writes the HTTP error trace record.
    QByteArray BuildHttpError(int errCode, const QString& AResult) const;

    // Called by the TLS layer when the server asks for a client certificate and none was set: the certificate
    // (after the dialog, when needed), handed over once.
    TCertificateRef DoCertificateNeeded();

protected:
    TCertStore& WinCertStorage();
    // One request to an HTTPS address: GET, or POST of body; the answer body lands in ReceiveSS. Answers the HTTP
    // status. Throws EMavuError for an address that is not HTTPS (nothing is sent), for connection and TLS failures,
    // when the connection does not stand within the timeout and when nothing moves for the timeout.
    int Perform(bool post, const QByteArray& body, const QStringList& headers, bool wantFileName);
    virtual QStringList DoPrepareHeaders() const { return {}; }

    TMavuNS fMavuNS = TMavuNS::ns_Mavu;
    bool fTestEnvironment = true;
    bool fFirstTimeDetect = true;
    // No certificate was set and nobody could be asked for one.
    bool fChoiceNotAsked = false;
    // The server asked for a client certificate during the last request.
    bool fCertificateAskedFor = false;
    bool fStoreOpened = false;
    int fTimeout = 60;
    QString fCertificateNumber;
    QString fUri;
    QString fReceivedFileName;
    QByteArray fReceiveSS;
    TCertStore fStore;
    TCertificateRef fCertificate;
    std::exception_ptr fCallbackError;
};

class TMavuSendComunicator : public TMavuBasicComunicator
{
public:
    QString Token;
    QString DataToSend;

    // Answers the HTTP status; 0 when the body must be signed and has no message element of the kind's prefix
    // (nothing is sent then).
    int Send(TSendMethod AMethod, bool IsSigned);
    // Send without signing (the fund's JSON interface).
    int SendRest(TSendMethod AMethod, bool IsSigned);
    // The signed document; empty when there is no message element of the kind's prefix. Throws when it cannot
    // sign (no certificate, no usable key).
    QByteArray SignXML(const QByteArray& xml);
    // The answer of an accepted send: the body, or for a download with an announced file name the path the user
    // saved it to (empty when declined).
    QByteArray Answer(TSendMethod AMethod);

protected:
    QStringList DoPrepareHeaders() const override;
};

class TMavuTokenComunicator : public TMavuBasicComunicator
{
public:
    int Send(TSendMethod AMethod);
};

} // namespace mavu
