/*
 * Builds the current user's certificate list from store folders and tokens, and wraps each
 * certificate with the fields that the dialog and the signer read. TCertStore::Open checks the
 * store names and calls ReadFolder for each one. ReadFolder sends each *.p12 and *.pfx file to
 * ReadPkcs12 and each *.crt file to ReadPemPair, and for "MY" ReadTokens then appends token
 * certificates from a process-wide cache. Each reader hands a parsed X509 to a TStoreCertificate,
 * whose constructors call ReadFields once to fix the serial, names, dates and self-signature
 * state. PrivateKey loads the keys of PEM pairs and tokens on first use, under one shared static
 * mutex, and gets passwords through TPasswordCache. Open calls EnsureCryptoProviders first, so the
 * legacy ciphers are loaded before any PKCS#12 parsing.
 */
#include "mavu/src/CertStore.h"

#include "mavu/src/ErrorAnswer.h"
#include "mavu/src/GuiThread.h"
#include "mavu/src/MavuEnvironment.h"
#include "mavu/src/Passwords.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <map>
#include <mutex>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mavu {

// Deleter behind TX509Ptr, so each certificate taken from OpenSSL is released through X509_free
// when its owning pointer goes away.
void TX509Free::operator()(X509* x) const
{
    X509_free(x);
}
// Deleter behind TPKeyPtr; keys held in fKey are released with the certificate that owns them.
void TPKeyFree::operator()(EVP_PKEY* k) const
{
    EVP_PKEY_free(k);
}

namespace {

// Certificate files are small; anything larger is not one of them.
constexpr qint64 kMaxFileSize = 1024 * 1024;

struct TBioFree
{
    void operator()(BIO* b) const { BIO_free(b); }
};
using TBioPtr = std::unique_ptr<BIO, TBioFree>;

// Drains OpenSSL's error queue for this thread into one line joined by "; ", so the queue is empty
// afterwards. Returns an empty string when nothing was queued. The fixed buffer cuts each entry to
// 255 characters.
QString OpenSslErrors()
{
    QStringList parts;
    char buf[256];
    while (const unsigned long e = ERR_get_error()) {
        ERR_error_string_n(e, buf, sizeof buf);
        parts.append(QString::fromUtf8(buf));
    }
    return parts.join(QStringLiteral("; "));
}

// Throws EMavuError when the file cannot be opened or is larger than kMaxFileSize. The size is
// checked before readAll, so an oversized file is never loaded into memory.
QByteArray ReadSmallFile(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        throw EMavuError(QStringLiteral("Файлът %1 не може да бъде прочетен: %2").arg(file, f.errorString()));
    if (f.size() > kMaxFileSize)
        throw EMavuError(QStringLiteral("Файлът %1 е твърде голям за сертификат.").arg(file));
    return f.readAll();
}

// Read-only memory BIO over data without copying it, so data must outlive the returned BIO. The
// int cast stays in range because every caller passes the output of ReadSmallFile, which is capped
// at kMaxFileSize.
TBioPtr MemBio(const QByteArray& data)
{
    return TBioPtr(BIO_new_mem_buf(data.constData(), int(data.size())));
}

// Returns the text of the first commonName entry (the search starts after index -1), or empty when
// there is none or it cannot be converted to UTF-8. ASN1_STRING_to_UTF8 allocates the buffer,
// which is freed here after being copied into the QString.
QString CommonName(const X509_NAME* name)
{
    const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (index < 0)
        return {};
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char* utf8 = nullptr;
    const int len = ASN1_STRING_to_UTF8(&utf8, data);
    if (len < 0)
        return {};
    QString result = QString::fromUtf8(reinterpret_cast<const char*>(utf8), len);
    OPENSSL_free(utf8);
    return result;
}

// One-line RFC 2253 form of the name. Clearing ASN1_STRFLGS_ESC_MSB leaves non-ASCII bytes
// unescaped, so UTF-8 names stay readable. The BIO owns the text, so it is copied into the QString
// before bio is freed.
QString NameText(const X509_NAME* name)
{
    TBioPtr bio(BIO_new(BIO_s_mem()));
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    return QString::fromUtf8(data, len);
}

// Goes through struct tm, where tm_year counts from 1900 and tm_mon from 0; hence the offsets, so
// tm_mon 0 becomes month 1. Null or unparsable input gives an invalid QDateTime, which InDateRange
// treats as out of range.
QDateTime LocalTime(const ASN1_TIME* t)
{
    struct tm tm = {};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1)
        return {};
    const QDateTime utc(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday), QTime(tm.tm_hour, tm.tm_min, tm.tm_sec),
                        Qt::UTC);
    return utc.toLocalTime();
}

// Takes the serial's content bytes as upper-case hex, two digits per byte: bytes 0x0A 0xFF give
// "0AFF". FindCertificate matches against this string.
QString SerialHex(const X509* cert)
{
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
    const unsigned char* bytes = ASN1_STRING_get0_data(serial);
    const int len = ASN1_STRING_length(serial);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), len).toHex().toUpper());
}

// Subject and issuer must match exactly. Only when both key identifiers are present must they also
// be equal. So matching names with one identifier missing count as self-signed, while matching
// names with differing identifiers do not.
bool ComputeSelfSigned(X509* cert)
{
    if (X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)) != 0)
        return false;
    const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(cert);
    const ASN1_OCTET_STRING* aki = X509_get0_authority_key_id(cert);
    if (ski && aki)
        return ASN1_OCTET_STRING_cmp(ski, aki) == 0;
    return true;
}

// Feeds OpenSSL the password of an encrypted PEM key: the one remembered, else the user's answer.
struct TPemPasswordContext
{
    QString file;
    QByteArray used;
};

// OpenSSL password callback that returns the number of bytes written to buf, or -1 to abort. The
// catch-all stops exceptions from crossing into OpenSSL's C code. A password longer than buf is
// refused rather than truncated. ctx->used records the password that was handed over, so
// PrivateKey can tell whether one was supplied and can remember it once the key checks out.
int PemPasswordCallback(char* buf, int size, int /*rwflag*/, void* u)
{
    auto* ctx = static_cast<TPemPasswordContext*>(u);
    try {
        std::optional<QByteArray> pass = TPasswordCache::Remembered(ctx->file);
        if (!pass)
            pass = TPasswordCache::Ask(ctx->file);
        if (!pass || pass->size() > size)
            return -1;
        memcpy(buf, pass->constData(), size_t(pass->size()));
        ctx->used = *pass;
        return int(pass->size());
    } catch (...) {
        return -1;
    }
}

} // namespace

// std::call_once makes concurrent first callers wait until loading has finished. Load failures are
// not reported; the error queue is cleared so that they do not appear in a later OpenSslErrors
// text.
void EnsureCryptoProviders()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Loading the legacy provider makes the default one implicit no more: load both.
        OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER_load(nullptr, "default");
        ERR_clear_error();
    });
}

// Takes ownership of cert, key and chain. For PemPair the key is empty and keyFile names the file
// that PrivateKey reads on first use; an empty keyFile means the certificate cannot sign.
TStoreCertificate::TStoreCertificate(TSource source, QString file, TX509Ptr cert, TPKeyPtr key,
                                     std::vector<TX509Ptr> chain, QString keyFile)
    : fSource(source), fFile(std::move(file)), fKeyFile(std::move(keyFile)), fCert(std::move(cert)),
      fKey(std::move(key)), fChain(std::move(chain))
{
    ReadFields();
}

// fToken is declared before fFile, so it has already been moved in when fFile copies its module
// path.
TStoreCertificate::TStoreCertificate(TTokenObject token, TX509Ptr cert)
    : fSource(TSource::Token), fToken(std::move(token)), fFile(fToken->module), fCert(std::move(cert))
{
    ReadFields();
}

// Caches the displayed fields once, so later getters need no OpenSSL calls. The own-signature
// check runs only for self-signed certificates; for the others fOwnSignatureOk stays false. Errors
// from X509_verify are cleared so a failed check leaves nothing for a later OpenSslErrors call.
void TStoreCertificate::ReadFields()
{
    X509* x = fCert.get();
    fSerial = SerialHex(x);
    fSubjectCN = CommonName(X509_get_subject_name(x));
    fIssuerCN = CommonName(X509_get_issuer_name(x));
    fValidFrom = LocalTime(X509_get0_notBefore(x));
    fValidTo = LocalTime(X509_get0_notAfter(x));
    fSelfSigned = ComputeSelfSigned(x);
    if (fSelfSigned) {
        EVP_PKEY* pub = X509_get0_pubkey(x);
        fOwnSignatureOk = pub && X509_verify(x, pub) == 1;
        ERR_clear_error();
    }
}

TStoreCertificate::~TStoreCertificate() = default;

// One static mutex serialises key loading across all certificates, so the mutable fKey is written
// at most once even when this const method runs on several threads.
EVP_PKEY* TStoreCertificate::PrivateKey() const
{
    static std::mutex keyMutex;
    if (fToken) {
        // Outside the lock: the PIN dialog may be open for a while.
        EnsureTokenLogin(*fToken);
        std::lock_guard lock(keyMutex);
        // The token key object is made once and reused by every later call, while the login above
        // is still checked on each call.
        if (!fKey)
            fKey.reset(NewTokenPrivateKey(*fToken, fCert.get()));
        return fKey.get();
    }
    std::lock_guard lock(keyMutex);
    if (fKey)
        return fKey.get();
    // A PKCS#12 certificate receives its key at construction, so an empty fKey here means the file
    // held none. A PEM pair without a key file cannot sign either.
    if (fSource == TSource::Pkcs12 || fKeyFile.isEmpty())
        throw EMavuError(QStringLiteral("Сертификатът %1 няма частен ключ.").arg(fSerial));
    const QByteArray pem = ReadSmallFile(fKeyFile);
    TBioPtr bio = MemBio(pem);
    TPemPasswordContext ctx{fKeyFile, {}};
    // Stale errors are cleared so that the message below lists only the failures of this read.
    ERR_clear_error();
    TPKeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, &PemPasswordCallback, &ctx));
    // If ctx.used is still null, the callback never handed over a password. With dialogs turned
    // off, this is reported as a password that was never asked for, not as an unreadable key.
    if (!key && ctx.used.isNull() && DialogsTurnedOff()) {
        ERR_clear_error();
        throw EMavuError(QStringLiteral("Частният ключ %1 не е отворен: паролата му не е поискана (%2).")
                             .arg(fKeyFile, NobodyAtTheScreenText()));
    }
    if (!key)
        throw EMavuError(
            QStringLiteral("Частният ключ %1 не може да бъде прочетен: %2").arg(fKeyFile, OpenSslErrors()));
    // Rejects a key that parses but belongs to another certificate, before either the key or its
    // password is kept.
    if (X509_check_private_key(fCert.get(), key.get()) != 1) {
        ERR_clear_error();
        throw EMavuError(QStringLiteral("Частният ключ %1 не е на сертификата %2.").arg(fKeyFile, fSerial));
    }
    // The password is remembered only after the key is proven to match this certificate.
    if (!ctx.used.isNull())
        TPasswordCache::Remember(fKeyFile, ctx.used);
    fKey = std::move(key);
    return fKey.get();
}

// Compares calendar dates only, so a certificate is in range for the whole of its first and last
// local day. An invalid date on either end means out of range.
bool TStoreCertificate::InDateRange(const QDate& today) const
{
    if (!fValidFrom.isValid() || !fValidTo.isValid())
        return false;
    return today >= fValidFrom.date() && today <= fValidTo.date();
}

// A self-signed certificate is judged only by its own signature, with dates ignored. Others are
// judged only by dates, with no signature check.
bool TStoreCertificate::ReportedValid(const QDate& today) const
{
    return fSelfSigned ? fOwnSignatureOk : InDateRange(today);
}

std::vector<std::pair<QString, QString>> TStoreCertificate::Details() const
{
    X509* x = fCert.get();
    std::vector<std::pair<QString, QString>> rows;
    // X509_get_version is zero-based, so a v3 certificate (value 2) shows 3.
    rows.emplace_back(QStringLiteral("Версия"), QString::number(X509_get_version(x) + 1));
    rows.emplace_back(QStringLiteral("Сериен номер"), fSerial);
    rows.emplace_back(QStringLiteral("Собственик"), NameText(X509_get_subject_name(x)));
    rows.emplace_back(QStringLiteral("Издател"), NameText(X509_get_issuer_name(x)));
    rows.emplace_back(QStringLiteral("Валиден от"), fValidFrom.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")));
    rows.emplace_back(QStringLiteral("Валиден до"), fValidTo.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")));
    rows.emplace_back(QStringLiteral("Алгоритъм на подписа"),
                      QString::fromLatin1(OBJ_nid2ln(X509_get_signature_nid(x))));
    if (EVP_PKEY* pub = X509_get0_pubkey(x)) {
        rows.emplace_back(QStringLiteral("Публичен ключ"), QStringLiteral("%1 (%2 bits)")
                                                               .arg(QString::fromLatin1(EVP_PKEY_get0_type_name(pub)))
                                                               .arg(EVP_PKEY_get_bits(pub)));
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    // SHA-256 fingerprint as colon-separated upper-case hex pairs, for example "AB:01:…". The row
    // is left out if digesting fails.
    if (X509_digest(x, EVP_sha256(), md, &mdLen) == 1) {
        rows.emplace_back(
            QStringLiteral("Отпечатък (SHA-256)"),
            QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(md), mdLen).toHex(':').toUpper()));
    }
    // Uses HasKeyFile rather than PrivateKey, so opening the details never prompts for a password
    // or PIN.
    rows.emplace_back(QStringLiteral("Частен ключ"), HasKeyFile() ? QStringLiteral("наличен") : QStringLiteral("няма"));
    if (fToken) {
        rows.emplace_back(QStringLiteral("Токен"), fToken->tokenLabel);
        rows.emplace_back(QStringLiteral("Сериен номер на токена"), fToken->tokenSerial);
        rows.emplace_back(QStringLiteral("Обект на токена"), fToken->objectLabel);
        rows.emplace_back(QStringLiteral("Модул PKCS#11"), fToken->module);
    } else {
        rows.emplace_back(QStringLiteral("Файл"), fFile);
    }
    return rows;
}

// Full OpenSSL text dump, with names in the same unescaped RFC 2253 form as NameText.
QString TStoreCertificate::DumpText() const
{
    TBioPtr bio(BIO_new(BIO_s_mem()));
    X509_print_ex(bio.get(), fCert.get(), XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB, 0);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    return QString::fromUtf8(data, len);
}

// PEM output is ASCII, so Latin-1 decoding loses nothing.
QString TStoreCertificate::Pem() const
{
    TBioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), fCert.get());
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    return QString::fromLatin1(data, len);
}

// An issuer CN containing "DO_NOT_TRUST" takes precedence over every other check. Otherwise the
// certificate is valid only when today is in range and, if it is self-signed, its own signature
// verifies; so an expired self-signed certificate with a good signature lands in cg_Invalid here.
TCertificateGroup InitialGroup(const TStoreCertificate& cert, const QDate& today)
{
    if (cert.IssuerCN().contains(QLatin1String("DO_NOT_TRUST")))
        return cg_Untrusted;
    if (cert.InDateRange(today) && (!cert.IsSelfSigned() || cert.SignatureVerifies()))
        return cg_Valid;
    return cg_Invalid;
}

// Differs from InitialGroup only for self-signed certificates not marked DO_NOT_TRUST: their dates
// are ignored, so the expired self-signed example becomes cg_Valid after a search.
TCertificateGroup SearchGroup(const TStoreCertificate& cert, const QDate& today)
{
    if (cert.IsSelfSigned() && !cert.IssuerCN().contains(QLatin1String("DO_NOT_TRUST")))
        return cert.SignatureVerifies() ? cg_Valid : cg_Invalid;
    return InitialGroup(cert, today);
}

// The check is case-sensitive but the removal is not. "DO_NOT_TRUST_Root" shows as "Root", while
// "do_not_trust_Root" comes back unchanged because contains fails first.
QString DisplayIssuer(const QString& issuer)
{
    if (!issuer.contains(QLatin1String("DO_NOT_TRUST")))
        return issuer;
    QString result = issuer;
    result.remove(QStringLiteral("DO_NOT_TRUST_"), Qt::CaseInsensitive);
    return result;
}

// An empty environment variable counts as unset in both checks.
QString TCertStore::Root()
{
    const QString overrideRoot = qEnvironmentVariable("ZORVIK_CERTSTORE");
    if (!overrideRoot.isEmpty())
        return overrideRoot;
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty())
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return data + QStringLiteral("/zorvik/certstore");
}

// Clears the previous results first, so a throw leaves only the stores read before it. Names are
// split on any run of CR/LF, trimmed, and blanks are dropped: "MY\r\n\r\n  Other " gives MY and
// Other.
void TCertStore::Open(const QString& storeNames)
{
    EnsureCryptoProviders();
    fCertificates.clear();
    fProblems.clear();
    QStringList names = storeNames.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts);
    for (QString& name : names)
        name = name.trimmed();
    names.removeAll(QString());
    if (names.isEmpty())
        names.append(QStringLiteral("MY"));
    // The first character must be a letter, digit or '_', and later ones may also be '.', '-' or a
    // space, so '/', '\' and a leading '.' cannot occur. ".." is refused separately, which keeps
    // each name one folder level below Root.
    static const QRegularExpression plainName(QStringLiteral(R"(^[A-Za-z0-9_][A-Za-z0-9_.\- ]*$)"));
    for (const QString& name : names) {
        if (!plainName.match(name).hasMatch() || name.contains(QLatin1String("..")))
            throw EMavuError(QStringLiteral("Невалидно име на хранилище за сертификати: \"%1\"").arg(name));
        ReadFolder(Root() + u'/' + name);
    }
    // Tokens come after all folders. The check ignores case, so "my" also lists them, although its
    // folder is read under that exact spelling.
    if (names.contains(QStringLiteral("MY"), Qt::CaseInsensitive))
        ReadTokens();
}

void TCertStore::ReadTokens()
{
    // Token certificates are kept for the process once seen, so that the key made for the first signature (and the
    // login behind it) serve every later call; what is listed is still only what the tokens hold now.
    static std::mutex cacheMutex;
    static std::map<QByteArray, TCertificateRef> cache;
    for (TTokenCertificate& found : ListTokenCertificates()) {
        // The cache key joins module, token serial and label, object label, object id and DER with
        // newlines, so the same certificate held on another token or object gets its own entry.
        const QByteArray id = (found.where.module + u'\n' + found.where.tokenSerial + u'\n' + found.where.tokenLabel +
                               u'\n' + found.where.objectLabel)
                                  .toUtf8() +
                              '\n' + found.where.objectId + '\n' + found.der;
        {
            std::lock_guard lock(cacheMutex);
            const auto it = cache.find(id);
            if (it != cache.end()) {
                fCertificates.push_back(it->second);
                continue;
            }
        }
        // d2i_X509 advances the pointer it is given; using a local copy leaves found.der
        // untouched.
        const auto* bytes = reinterpret_cast<const unsigned char*>(found.der.constData());
        TX509Ptr cert(d2i_X509(nullptr, &bytes, long(found.der.size())));
        // An object that is not DER X.509 is skipped with a trace record only; it is not added to
        // Problems.
        if (!cert) {
            ERR_clear_error();
            WriteTrace(found.where.module, QStringLiteral("CertStore"), QStringLiteral("Exception"),
                       QStringLiteral("Обектът „%1“ на токена „%2“ не е сертификат X.509.")
                           .arg(found.where.objectLabel, found.where.tokenLabel));
            continue;
        }
        auto entry = std::make_shared<TStoreCertificate>(std::move(found.where), std::move(cert));
        {
            // The lock covers only the lookup and the insert; parsing runs outside it. If another
            // thread inserted the same id in the meantime, emplace keeps that earlier entry.
            std::lock_guard lock(cacheMutex);
            cache.emplace(id, entry);
        }
        fCertificates.push_back(std::move(entry));
    }
}

// A missing folder is an empty store, while one that exists but cannot be listed throws. Files
// come sorted by name, so store order is stable. An EError from a file is traced and added to
// fProblems and the loop goes on; any other exception leaves ReadFolder.
void TCertStore::ReadFolder(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.exists())
        return;
    QDir dir(folder);
    if (!info.isDir() || !info.isReadable() || !info.isExecutable())
        throw EMavuError(QStringLiteral("Хранилището за сертификати %1 не може да бъде прочетено.").arg(folder));
    const QStringList files = dir.entryList({QStringLiteral("*.p12"), QStringLiteral("*.pfx"), QStringLiteral("*.crt")},
                                            QDir::Files | QDir::Readable, QDir::Name);
    for (const QString& name : files) {
        const QString file = dir.absoluteFilePath(name);
        try {
            if (name.endsWith(QLatin1String(".crt")))
                ReadPemPair(file);
            else
                ReadPkcs12(file);
        } catch (const EError& e) {
            WriteTrace(file, QStringLiteral("CertStore"), QStringLiteral("Exception"), e.Message());
            fProblems.append(QStringLiteral("%1: %2").arg(name, e.Message()));
        }
    }
}

void TCertStore::ReadPkcs12(const QString& file)
{
    // Passwords are tried in this order: empty, remembered, then asked. Only an asked password
    // that works is stored.
    const QByteArray der = ReadSmallFile(file);
    TBioPtr bio = MemBio(der);
    PKCS12* p12 = d2i_PKCS12_bio(bio.get(), nullptr);
    if (!p12)
        throw EMavuError(QStringLiteral("Файлът не е PKCS#12: %1").arg(OpenSslErrors()));
    // Frees p12 on every exit from here, including the throws below.
    std::unique_ptr<PKCS12, decltype(&PKCS12_free)> guard(p12, &PKCS12_free);

    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    auto parse = [&](const char* pass) {
        ERR_clear_error();
        return PKCS12_parse(p12, pass, &key, &cert, &ca) == 1;
    };
    // The empty password covers files without one (also those without a MAC).
    bool ok = parse("");
    if (!ok) {
        if (const auto remembered = TPasswordCache::Remembered(file))
            ok = parse(remembered->constData());
    }
    if (!ok) {
        if (const auto asked = TPasswordCache::Ask(file)) {
            ok = parse(asked->constData());
            if (ok)
                TPasswordCache::Remember(file, *asked);
        }
    }
    if (!ok) {
        ERR_clear_error();
        if (DialogsTurnedOff())
            throw EMavuError(QStringLiteral("Файлът PKCS#12 не е отворен: паролата му не е поискана (%1).")
                                 .arg(NobodyAtTheScreenText()));
        throw EMavuError(QStringLiteral("Файлът PKCS#12 не е отворен: паролата липсва или е грешна."));
    }
    // Ownership of the parsed certificate and key passes to smart pointers at once, so the throw
    // below for a missing certificate still frees the key.
    TX509Ptr certPtr(cert);
    TPKeyPtr keyPtr(key);
    std::vector<TX509Ptr> chain;
    // Shifting moves each CA certificate out of the stack in file order, so freeing the now-empty
    // stack does not free them.
    if (ca) {
        while (sk_X509_num(ca) > 0)
            chain.emplace_back(sk_X509_shift(ca));
        sk_X509_free(ca);
    }
    if (!certPtr)
        throw EMavuError(QStringLiteral("Файлът PKCS#12 не съдържа сертификат."));
    fCertificates.push_back(std::make_shared<TStoreCertificate>(
        TStoreCertificate::TSource::Pkcs12, file, std::move(certPtr), std::move(keyPtr), std::move(chain)));
}

void TCertStore::ReadPemPair(const QString& crtFile)
{
    const QByteArray pem = ReadSmallFile(crtFile);
    TBioPtr bio = MemBio(pem);
    ERR_clear_error();
    TX509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert)
        throw EMavuError(QStringLiteral("Файлът не е сертификат във формат PEM: %1").arg(OpenSslErrors()));
    std::vector<TX509Ptr> chain;
    while (X509* extra = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
        chain.emplace_back(extra);
    ERR_clear_error();

    // Swaps the four-character suffix: "/s/a.crt" becomes "/s/a.key".
    QString keyFile = crtFile.left(crtFile.size() - 4) + QStringLiteral(".key");
    struct stat st = {};
    // stat supplies the owner uid and mode bits that the check below needs.
    if (::stat(QFile::encodeName(keyFile).constData(), &st) != 0) {
        keyFile.clear(); // a certificate without its key: listed, cannot sign
    } else if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        throw EMavuError(QStringLiteral("Частният ключ %1 е достъпен и за други потребители (права %2) и не се "
                                        "използва; оставете го само за собственика (chmod 600).")
                             .arg(keyFile)
                             .arg(st.st_mode & 0777, 3, 8, QLatin1Char('0')));
    }
    fCertificates.push_back(std::make_shared<TStoreCertificate>(
        TStoreCertificate::TSource::PemPair, crtFile, std::move(cert), TPKeyPtr(), std::move(chain), keyFile));
}

// Exact, case-sensitive match in store order, so the first of any duplicate serials wins. An empty
// number finds nothing.
TCertificateRef TCertStore::FindCertificate(const QString& number) const
{
    if (number.isEmpty())
        return nullptr;
    for (const TCertificateRef& cert : fCertificates) {
        if (cert->SerialNumber().size() == number.size() && cert->SerialNumber() == number)
            return cert;
    }
    return nullptr;
}

} // namespace mavu
