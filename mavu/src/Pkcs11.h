#pragma once

// Certificates and keys on smart cards and USB tokens, through their PKCS#11 modules. The private key never leaves
// the token: the key handed to OpenSSL (and through it to xmlsec and the TLS layer) carries only the public half and
// sends every private operation to the token. Slots are enumerated anew at every listing and every use, so a token
// pulled out and put back works without restarting the program.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace mavu {

// Where a certificate and its key live; the token is found again by its serial number and label at each use.
struct TTokenObject
{
    QString module;      // the module's library path
    QString tokenLabel;  // as the token reports it, without padding
    QString tokenSerial; // as the token reports it, without padding
    QByteArray objectId; // CKA_ID, shared by the certificate and its private key
    QString objectLabel; // CKA_LABEL of the certificate
};

struct TTokenCertificate
{
    TTokenObject where;
    QByteArray der;
};

// The modules to load, each once (by its real path): those p11-kit registers, unless [pkcs11] p11kit=0, then those of
// [pkcs11] modules. p11-kit's own configuration files are read (package, system, then user folder; a later file of
// the same name replaces an earlier one); modules that only carry trust policy (the system's CA list) are skipped,
// since they hold no user keys.
QStringList Pkcs11ModulePaths();

// Every certificate of every present token of every module. A module that cannot be loaded or a token that cannot be
// read is left out with a trace record, so that the file certificates are still offered.
std::vector<TTokenCertificate> ListTokenCertificates();

// Makes sure the token holding `where` is present and logged in; asks the PIN (once per token and run) when it is
// not. Throws EMavuError with a reason for the user: token not present, wrong PIN (with the tries the token reports
// left), PIN locked, PIN not given.
void EnsureTokenLogin(const TTokenObject& where);

// The private key of a token certificate, for OpenSSL: public values from the certificate, private operations on the
// token. Throws EMavuError for a key type the token path does not support.
EVP_PKEY* NewTokenPrivateKey(const TTokenObject& where, X509* cert);

// A private operation on the token fails inside OpenSSL's callbacks, which cannot carry our reasons: the reason of
// the last such failure on this thread, taken once.
std::optional<QString> TakeTokenError();

// The PIN dialog of the library; tests may answer it themselves (nullopt = cancelled). The hint carries the tries
// the token reports left, when it reports any.
using TPinPrompt = std::function<std::optional<QString>(const QString& tokenLabel, const QString& hint)>;
void SetPinPromptForTests(TPinPrompt prompt);
// Forgets every remembered PIN and open session (tests start each case afresh).
void ForgetTokensForTests();

} // namespace mavu
