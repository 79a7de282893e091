/*
 * Signs an XML message in place with libxml2, xmlsec and OpenSSL. EnsureXmlSec sets the libraries
 * up once per process; SignMessageXml then parses the text, finds the first prefixed message
 * element, hangs a signature template under it and signs with a key from MakeKey. That xmlsec key
 * is built once per certificate and kept in the certificate's own slot, under its mutex, so later
 * signatures reuse it while each signing context only borrows it. Reasons for token failures
 * raised inside OpenSSL callbacks come back through TakeTokenError.
 */
#include "mavu/src/XmlSigner.h"

#include "mavu/src/CertStore.h"
#include "mavu/src/ErrorAnswer.h"
#include "mavu/src/Pkcs11.h"

#include <cstring>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <memory>
#include <mutex>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/openssl/evp.h>
#include <xmlsec/openssl/x509.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

namespace mavu {

namespace {

// Deleter for the parsed document, so every throw below still frees it.
struct TDocFree
{
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
// Deleter for the signing context, so a throw after its creation still destroys it.
struct TCtxFree
{
    void operator()(xmlSecDSigCtx* c) const
    {
        c->signKey = nullptr; // the certificate's, only lent
        xmlSecDSigCtxDestroy(c);
    }
};

// xmlsec reports through a global callback; the default one prints to stderr, which a library must not do.
void SilentErrors(const char*, int, const char*, const char*, const char*, int, const char*)
{
}

// Matches the literal namespace prefix, not the namespace URI; an element with no namespace or no
// prefix never matches.
bool IsMessageElement(const xmlNode* node, const QByteArray& prefix)
{
    return node->type == XML_ELEMENT_NODE && node->ns && node->ns->prefix &&
           std::strcmp(reinterpret_cast<const char*>(node->ns->prefix), prefix.constData()) == 0 &&
           std::strcmp(reinterpret_cast<const char*>(node->name), "message") == 0;
}

// Depth-first, parent before children, over this node and its following siblings, so the answer is
// the first match in document order.
xmlNode* FindMessageElement(xmlNode* node, const QByteArray& prefix)
{
    for (; node; node = node->next) {
        if (IsMessageElement(node, prefix))
            return node;
        if (xmlNode* found = FindMessageElement(node->children, prefix))
            return found;
    }
    return nullptr;
}

// Builds an xmlsec key from the certificate's private key and two copies of its certificate: one
// as the key's own certificate and one in the key data's certificate list.
xmlSecKeyPtr MakeKey(const TStoreCertificate& cert)
{
    EVP_PKEY* pkey = cert.PrivateKey();
    // The adopt call takes over one reference; the extra one keeps the certificate's own reference
    // alive, and the failure path gives it back.
    EVP_PKEY_up_ref(pkey);
    xmlSecKeyDataPtr keyData = xmlSecOpenSSLEvpKeyAdopt(pkey);
    if (!keyData) {
        EVP_PKEY_free(pkey);
        throw EMavuError(QStringLiteral("Ключът на сертификата %1 не може да подписва.").arg(cert.SerialNumber()));
    }
    xmlSecKeyPtr key = xmlSecKeyCreate();
    // Until xmlSecKeySetValue succeeds the key does not own keyData, so keyData is destroyed on
    // its own here.
    if (!key || xmlSecKeySetValue(key, keyData) < 0) {
        xmlSecKeyDataDestroy(keyData);
        if (key)
            xmlSecKeyDestroy(key);
        throw EMavuError(QStringLiteral("Ключът на сертификата %1 не може да подписва.").arg(cert.SerialNumber()));
    }
    xmlSecKeyDataPtr x509 = xmlSecKeyEnsureData(key, xmlSecOpenSSLKeyDataX509Id);
    // Each adopt call takes ownership of its X509, hence two separate copies.
    X509* keyCert = X509_dup(cert.Cert());
    X509* listed = X509_dup(cert.Cert());
    if (!x509 || xmlSecOpenSSLKeyDataX509AdoptKeyCert(x509, keyCert) < 0) {
        X509_free(keyCert);
        X509_free(listed);
        xmlSecKeyDestroy(key);
        throw EMavuError(
            QStringLiteral("Сертификатът %1 не може да бъде добавен към подписа.").arg(cert.SerialNumber()));
    }
    // keyCert now belongs to the key data, so destroying the key frees it; only listed still needs
    // freeing.
    if (xmlSecOpenSSLKeyDataX509AdoptCert(x509, listed) < 0) {
        X509_free(listed);
        xmlSecKeyDestroy(key);
        throw EMavuError(
            QStringLiteral("Сертификатът %1 не може да бъде добавен към подписа.").arg(cert.SerialNumber()));
    }
    return key;
}

} // namespace

void EnsureXmlSec()
{
    static std::once_flag once;
    // Kept outside the once block: a failed set-up is never retried, and every later call throws.
    static bool ready = false;
    std::call_once(once, [] {
        EnsureCryptoProviders();
        xmlInitParser();
        if (xmlSecInit() < 0 || xmlSecCheckVersion() != 1 || xmlSecCryptoAppInit(nullptr) < 0 || xmlSecCryptoInit() < 0)
            return;
        // The silent callback replaces the default only after set-up has succeeded.
        xmlSecErrorsSetCallback(&SilentErrors);
        ready = true;
    });
    if (!ready)
        throw EMavuError(QStringLiteral("Библиотеката за XML подпис не може да бъде заредена."));
}

std::optional<QByteArray> SignMessageXml(const QByteArray& xmlUtf8, const QString& prefix,
                                         const TStoreCertificate* cert)
{
    EnsureXmlSec();
    // NONET forbids fetching external resources over the network; NOERROR and NOWARNING keep
    // libxml2 from printing.
    std::unique_ptr<xmlDoc, TDocFree> doc(xmlReadMemory(xmlUtf8.constData(), int(xmlUtf8.size()), nullptr, "UTF-8",
                                                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc)
        throw EMavuError(QStringLiteral("Данните за подписване не са валиден XML."));
    xmlNode* message = FindMessageElement(xmlDocGetRootElement(doc.get()), prefix.toUtf8());
    // Checked before cert, so a null certificate is fine when there is nothing to sign.
    if (!message)
        return std::nullopt;
    if (!cert)
        throw EMavuError(QStringLiteral("Няма сертификат, с който да бъде подписан документът."));

    // The template is created loose in the document and only then appended as the message
    // element's last child.
    xmlNode* signature =
        xmlSecTmplSignatureCreate(doc.get(), xmlSecTransformInclC14NId, xmlSecTransformRsaSha256Id, nullptr);
    if (!signature)
        throw EMavuError(QStringLiteral("Шаблонът на подписа не може да бъде създаден."));
    xmlAddChild(message, signature);
    xmlNode* reference = xmlSecTmplSignatureAddReference(signature, xmlSecTransformSha256Id, nullptr,
                                                         reinterpret_cast<const xmlChar*>(""), nullptr);
    // Each step runs only when the one before it succeeded, so the single check below throws for
    // any missing piece.
    xmlNode* keyInfo = reference ? xmlSecTmplSignatureEnsureKeyInfo(signature, nullptr) : nullptr;
    xmlNode* x509Data = keyInfo ? xmlSecTmplKeyInfoAddX509Data(keyInfo) : nullptr;
    if (!reference || !xmlSecTmplReferenceAddTransform(reference, xmlSecTransformEnvelopedId) || !keyInfo ||
        !xmlSecTmplKeyInfoAddKeyValue(keyInfo) || !x509Data || !xmlSecTmplX509DataAddCertificate(x509Data))
        throw EMavuError(QStringLiteral("Шаблонът на подписа не може да бъде създаден."));

    // Held while the key is built and while it signs, because one key object is shared by every
    // thread signing with this certificate.
    std::lock_guard keyLock(cert->XmlKeyMutex());
    std::shared_ptr<void>& keySlot = cert->XmlKeySlot();
    // The first signature with this certificate builds the key; the slot's deleter destroys it
    // once the slot is released.
    if (!keySlot)
        keySlot.reset(MakeKey(*cert), [](void* key) { xmlSecKeyDestroy(static_cast<xmlSecKeyPtr>(key)); });
    else
        cert->PrivateKey(); // a token: still there and logged in (the PIN asked when it is not)
    std::unique_ptr<xmlSecDSigCtx, TCtxFree> ctx(xmlSecDSigCtxCreate(nullptr));
    if (!ctx)
        throw EMavuError(QStringLiteral("Контекстът на подписа не може да бъде създаден."));
    // Lent to the context, which would destroy its key with it.
    ctx->signKey = static_cast<xmlSecKeyPtr>(keySlot.get());
    // Clears OpenSSL errors and any leftover token reason from earlier calls, so a failure reports
    // only this signature's cause.
    ERR_clear_error();
    TakeTokenError();
    if (xmlSecDSigCtxSign(ctx.get(), signature) < 0) {
        // Leaves the failure's OpenSSL errors off the queue so later calls on this thread do not
        // see them.
        ERR_clear_error();
        if (const std::optional<QString> tokenError = TakeTokenError())
            throw EMavuError(*tokenError);
        throw EMavuError(
            QStringLiteral("Документът не може да бъде подписан със сертификата %1.").arg(cert->SerialNumber()));
    }
    xmlChar* out = nullptr;
    int size = 0;
    // Serialises the whole document, including the new Signature, in UTF-8; the buffer is
    // allocated by libxml2.
    xmlDocDumpMemoryEnc(doc.get(), &out, &size, "UTF-8");
    if (!out)
        throw EMavuError(QStringLiteral("Подписаният документ не може да бъде записан."));
    // Copies exactly size bytes before libxml2's buffer is freed with xmlFree.
    QByteArray result(reinterpret_cast<const char*>(out), size);
    xmlFree(out);
    return result;
}

} // namespace mavu
