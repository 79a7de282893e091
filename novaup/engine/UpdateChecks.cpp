/*
 * Checks the update engine runs on version texts, digests, paths and signatures from control files
 * and sources. Versions parse into two 32-bit words compared word by word. TDigest wraps an
 * OpenSSL digest context that FileChecksum feeds in 1 MiB blocks, choosing MD5 or SHA-256 by the
 * length of the expected checksum. PathInside and IsSafeRelativePath reject paths that leave a
 * folder, the first also through symbolic links below the root. VerifyDetachedSignature loads a
 * PEM or base64 DER public key, checks an Ed25519 or RSA-PSS signature, and answers with a reason
 * text rather than a flag.
 */
#include "UpdateChecks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/stat.h>

std::optional<TFileVersion> ParseVersionText(const QString& text)
{
    // A text with any comma is split at commas only, so "1,2.3,4,5" yields "1", "2.3", "4", "5"
    // and then fails on "2.3".
    const QChar separator = text.contains(u',') ? u',' : u'.';
    const QStringList parts = text.split(separator);
    // Fewer than four parts fail; parts after the fourth are never read.
    if (parts.size() < 4)
        return std::nullopt;
    int numbers[4] = {};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const int value = parts[i].trimmed().toInt(&ok);
        // Each part must be a whole number from 0 to 65535 after trimming, so " 7" reads while
        // "7a" or "70000" fails.
        if (!ok || value < 0 || value > 0xFFFF)
            return std::nullopt;
        numbers[i] = value;
    }
    return TFileVersion{int32_t(uint32_t(numbers[0]) << 16 | uint32_t(numbers[1])),
                        int32_t(uint32_t(numbers[2]) << 16 | uint32_t(numbers[3]))};
}

TFileVersion FileVersionOf(const QString&)
{
    // Default-constructed, so both words stay at -1.
    return {};
}

bool VersionIsOlder(const TFileVersion& local, const TFileVersion& wanted)
{
    return local.ms < wanted.ms || (local.ms == wanted.ms && local.ls < wanted.ls);
}

bool IsChecksumText(const QString& checksum)
{
    // Only the two lengths the digests produce pass, 32 hex digits for MD5 and 64 for SHA-256, in
    // either letter case.
    if (checksum.size() != 32 && checksum.size() != 64)
        return false;
    for (QChar c : checksum) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    }
    return true;
}

TDigest::TDigest(TKind kind) : fCtx(EVP_MD_CTX_new()), fKind(kind)
{
    // The context is initialised at once so Add can follow construction directly.
    Reset();
}

TDigest::~TDigest()
{
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(fCtx));
}

void TDigest::Reset()
{
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(fCtx), fKind == dkSha256 ? EVP_sha256() : EVP_md5(), nullptr);
}

void TDigest::Add(const char* data, size_t size)
{
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(fCtx), data, size);
}

QString TDigest::Hex()
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // Finalises the context; size receives 16 bytes for MD5 or 32 for SHA-256, which toHex doubles
    // into 32 or 64 characters.
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(fCtx), out, &size);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(out), int(size)).toHex());
}

QString FileChecksum(const QString& path, const QString& checksum)
{
    // An unusable checksum is rejected before the file is opened, so KindOf below always sees one
    // of the two lengths.
    if (!IsChecksumText(checksum))
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    TDigest digest(TDigest::KindOf(checksum));
    // One reused 1 MiB buffer, so a file of any size is hashed without being held in memory.
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(block.data(), block.size());
        // A read error gives the same empty answer as a missing file, so a partial digest is never
        // returned.
        if (n < 0)
            return {};
        if (n == 0)
            break;
        digest.Add(block.constData(), size_t(n));
    }
    return digest.Hex();
}

bool IsSha256Text(const QString& checksum)
{
    return checksum.size() == 64 && IsChecksumText(checksum);
}

bool ChecksumMatches(const QString& path, const QString& checksum)
{
    const QString actual = FileChecksum(path, checksum);
    // An empty result never matches; the case-insensitive compare accepts upper-case checksums
    // against the lower-case Hex output.
    return !actual.isEmpty() && actual.compare(checksum, Qt::CaseInsensitive) == 0;
}

QString ToLocalSeparators(QString path)
{
    return path.replace(u'\\', u'/');
}

std::optional<QString> PathInside(const QString& root, const QString& path)
{
    if (root.isEmpty())
        return std::nullopt;
    // Both sides become absolute and cleaned, so "." and ".." segments are resolved textually
    // before the prefix test; relative paths are taken against the working folder.
    const QString cleanRoot = QDir::cleanPath(QFileInfo(ToLocalSeparators(root)).absoluteFilePath());
    const QString cleanPath = QDir::cleanPath(QFileInfo(ToLocalSeparators(path)).absoluteFilePath());
    // The prefix must end at a separator: with root /data, /data2/x is rejected while /data/x
    // passes; a root of "/" already ends in one.
    if (cleanPath != cleanRoot && !cleanPath.startsWith(cleanRoot == u'/' ? cleanRoot : cleanRoot + u'/'))
        return std::nullopt;
    // The root itself may sit behind a link (a home folder often does); what lies below it may not.
    QString walk = cleanRoot;
    // Only the segments below the root are checked, with lstat, which reports a link itself rather
    // than its target.
    const QString rest = cleanPath.mid(cleanRoot.size());
    for (const QString& part : rest.split(u'/', Qt::SkipEmptyParts)) {
        walk += (walk.endsWith(u'/') ? QString() : QStringLiteral("/")) + part;
        struct stat st
        {
        };
        // The first segment that does not exist ends the walk, as nothing below it can exist; a
        // path to a file yet to be created therefore passes.
        if (lstat(QFile::encodeName(walk).constData(), &st) != 0)
            break;
        if (S_ISLNK(st.st_mode))
            return std::nullopt;
    }
    return cleanPath;
}

bool IsSafeRelativePath(const QString& relative)
{
    const QString path = ToLocalSeparators(relative);
    // A leading '/', any ':' (as in a drive such as C:) or a NUL character rejects the name;
    // backslashes were turned into separators first.
    if (path.startsWith(u'/') || path.contains(u':') || path.contains(QChar(0)))
        return false;
    for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) {
        // A ".." segment rejects the name wherever it stands: "a\..\b" fails after conversion,
        // while "a..b" passes.
        if (part == QStringLiteral(".."))
            return false;
    }
    return true;
}

namespace {

// Deleters that let unique_ptr free the OpenSSL objects on every return path below.
struct TKeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct TMdCtxFree
{
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct TBioFree
{
    void operator()(BIO* bio) const { BIO_free(bio); }
};

} // namespace

QString VerifyDetachedSignature(const QByteArray& data, const QByteArray& signature, const QByteArray& publicKey)
{
    // Surrounding whitespace is dropped, so a key read with a trailing newline still parses.
    const QByteArray text = publicKey.trimmed();
    if (text.isEmpty())
        return QStringLiteral("no public key is configured");
    std::unique_ptr<EVP_PKEY, TKeyFree> key;
    // PEM is recognised by its armour line; anything else must be strict base64 of a DER public
    // key, and a decoding error leaves the key null.
    if (text.startsWith("-----BEGIN")) {
        std::unique_ptr<BIO, TBioFree> bio(BIO_new_mem_buf(text.constData(), int(text.size())));
        key.reset(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    } else {
        const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
        const auto* der = reinterpret_cast<const unsigned char*>(decoded.decoded.constData());
        if (decoded)
            key.reset(d2i_PUBKEY(nullptr, &der, long(decoded.decoded.size())));
    }
    if (!key)
        return QStringLiteral("the public key is neither PEM nor base64 DER");
    if (signature.isEmpty())
        return QStringLiteral("the signature is empty");
    std::unique_ptr<EVP_MD_CTX, TMdCtxFree> ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    // The key type chooses the set-up: Ed25519 signs the message itself, so no digest is named;
    // RSA hashes with SHA-256 and expects PSS padding with the salt length read from the
    // signature, so a PKCS#1 v1.5 signature does not verify.
    const int type = EVP_PKEY_get_base_id(key.get());
    if (type == EVP_PKEY_ED25519) {
        if (EVP_DigestVerifyInit(ctx.get(), &pctx, nullptr, nullptr, key.get()) != 1)
            return QStringLiteral("the verifier cannot start");
    } else if (type == EVP_PKEY_RSA || type == EVP_PKEY_RSA_PSS) {
        if (EVP_DigestVerifyInit(ctx.get(), &pctx, EVP_sha256(), nullptr, key.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
            EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_AUTO) != 1)
            return QStringLiteral("the verifier cannot start");
    } else {
        return QStringLiteral("the public key is neither Ed25519 nor RSA");
    }
    // One-shot verification over the whole data, as Ed25519 requires; only a result of exactly 1
    // counts, so errors and mismatches give the same answer.
    const int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                                    size_t(signature.size()), reinterpret_cast<const unsigned char*>(data.constData()),
                                    size_t(data.size()));
    return ok == 1 ? QString() : QStringLiteral("the signature does not match");
}
