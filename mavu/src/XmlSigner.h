#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace mavu {

class TStoreCertificate;

// The enveloped XML signature of a message: one reference to the whole document (URI ""), the enveloped-signature
// transform, SHA-256 digest, Canonical XML 1.0 without comments, RSA-SHA256, KeyInfo with KeyValue and X509Data;
// the Signature element is appended as the last child of the first element named `<prefix>:message`.
//
// Answers nullopt when the document has no such element (whatever cert is). Throws EMavuError when the text is not
// XML or the signature cannot be made (no certificate, no private key, a key xmlsec cannot use). Safe to call from
// several threads.
std::optional<QByteArray> SignMessageXml(const QByteArray& xmlUtf8, const QString& prefix,
                                         const TStoreCertificate* cert);

// The library-wide initialisation of libxml2 and xmlsec. Runs once.
void EnsureXmlSec();

} // namespace mavu
