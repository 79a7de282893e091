#pragma once

// The user's certificate store: a folder per store name below the store root, holding PKCS#12 files
// (*.p12, *.pfx) and PEM pairs (name.crt + name.key); the personal store "MY" also holds the certificates of the
// smart cards and tokens present (their keys stay on the token).

#include "mavu/src/Pkcs11.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace mavu {

struct TX509Free
{
    void operator()(X509* x) const;
};
struct TPKeyFree
{
    void operator()(EVP_PKEY* k) const;
};
using TX509Ptr = std::unique_ptr<X509, TX509Free>;
using TPKeyPtr = std::unique_ptr<EVP_PKEY, TPKeyFree>;

// One certificate of the store and the place of its private key.
class TStoreCertificate
{
public:
    enum class TSource
    {
        Pkcs12,  // certificate, key and chain from one file, opened with its password
        PemPair, // name.crt; the key in name.key, read when it is needed
        Token,   // on a smart card or token; the key does its work there, after the PIN
    };

    TStoreCertificate(TSource source, QString file, TX509Ptr cert, TPKeyPtr key, std::vector<TX509Ptr> chain,
                      QString keyFile = {});
    // A certificate of a token.
    TStoreCertificate(TTokenObject token, TX509Ptr cert);
    ~TStoreCertificate();

    X509* Cert() const { return fCert.get(); }
    const std::vector<TX509Ptr>& Chain() const { return fChain; }
    TSource Source() const { return fSource; }
    const QString& File() const { return fFile; }
    bool HasKeyFile() const
    {
        return fSource == TSource::Token ? true : fSource == TSource::Pkcs12 ? fKey != nullptr : !fKeyFile.isEmpty();
    }
    // Where a token certificate lives; empty for the others.
    const std::optional<TTokenObject>& Token() const { return fToken; }

    // The private key; reads a PEM pair's key file at the first call; for a token, checks at every call that the
    // token is there and logged in (asking the PIN when needed). Throws EMavuError when there is none or it
    // cannot be read (or does not belong to the certificate). The key stays owned by this object.
    EVP_PKEY* PrivateKey() const;

    // The key in the XML signer's form, made at the first signature and kept with the certificate: making it
    // costs more than the rest of a small message's signature. Used under XmlKeyMutex().
    std::shared_ptr<void>& XmlKeySlot() const { return fXmlKey; }
    std::mutex& XmlKeyMutex() const { return fXmlKeyMutex; }

    // Upper-case hexadecimal, two digits per byte.
    const QString& SerialNumber() const { return fSerial; }
    const QString& SubjectCN() const { return fSubjectCN; }
    const QString& IssuerCN() const { return fIssuerCN; }
    // Local time; invalid when the certificate carries none.
    const QDateTime& ValidFrom() const { return fValidFrom; }
    const QDateTime& ValidTo() const { return fValidTo; }

    // Subject equals issuer and, where both key identifiers are present, they are equal.
    bool IsSelfSigned() const { return fSelfSigned; }
    // The certificate's signature verifies with its own public key.
    bool SignatureVerifies() const { return fOwnSignatureOk; }
    // Today (without time) is not before the start of validity and not after its end.
    bool InDateRange(const QDate& today) const;

    // The validity reported to callers: a self-signed certificate by its signature, others by their dates.
    bool ReportedValid(const QDate& today) const;

    // The certificate's fields as label and text, for the details dialog.
    std::vector<std::pair<QString, QString>> Details() const;
    // The whole certificate as text (OpenSSL's dump) and as PEM.
    QString DumpText() const;
    QString Pem() const;

private:
    void ReadFields();

    TSource fSource;
    std::optional<TTokenObject> fToken;
    QString fFile;
    QString fKeyFile;
    TX509Ptr fCert;
    mutable TPKeyPtr fKey;
    mutable std::shared_ptr<void> fXmlKey;
    mutable std::mutex fXmlKeyMutex;
    std::vector<TX509Ptr> fChain;
    QString fSerial, fSubjectCN, fIssuerCN;
    QDateTime fValidFrom, fValidTo;
    bool fSelfSigned = false;
    bool fOwnSignatureOk = false;
};

using TCertificateRef = std::shared_ptr<const TStoreCertificate>;

// Groups of the certificate dialog.
enum TCertificateGroup
{
    cg_Valid = 0,
    cg_Invalid = 1,
    cg_Untrusted = 2,
};
// The group when the list is first filled.
TCertificateGroup InitialGroup(const TStoreCertificate& cert, const QDate& today);
// The group after a search: a self-signed certificate by its signature alone.
TCertificateGroup SearchGroup(const TStoreCertificate& cert, const QDate& today);
// The issuer as the list shows it: every "DO_NOT_TRUST_" removed (any letter case) when it holds "DO_NOT_TRUST".
QString DisplayIssuer(const QString& issuer);

// The certificates of one or more stores of the current user, in store order (file names in order).
class TCertStore
{
public:
    // The store root: ZORVIK_CERTSTORE, else $XDG_DATA_HOME/zorvik/certstore (~/.local/share when unset).
    static QString Root();

    // Reads the stores named in storeNames (one name per line; "MY" when empty); "MY" also lists the
    // certificates of the tokens present now, after its files. A store folder that does not exist is an empty store;
    // one that cannot be read, or a name that is not a plain folder name, throws EMavuError. Files that cannot be used
    // (wrong or declined password, a key file that others may read, not a certificate) are left out with a trace
    // record.
    void Open(const QString& storeNames = {});

    const std::vector<TCertificateRef>& Certificates() const { return fCertificates; }
    // Why files were left out by the last Open, one line per file: its name, ": " and the reason ("Файлът PKCS#12
    // не е отворен: паролата липсва или е грешна."), for the user. Never holds a password.
    const QStringList& Problems() const { return fProblems; }
    // The first certificate whose serial number has exactly the number's length and equals it (case counts).
    TCertificateRef FindCertificate(const QString& number) const;

private:
    void ReadFolder(const QString& folder);
    void ReadPkcs12(const QString& file);
    void ReadPemPair(const QString& crtFile);
    void ReadTokens();

    std::vector<TCertificateRef> fCertificates;
    QStringList fProblems;
};

// The library-wide initialisation of OpenSSL for the store: the legacy provider (older PKCS#12 files use RC2
// and 3DES) beside the default one. Runs once.
void EnsureCryptoProviders();

} // namespace mavu
