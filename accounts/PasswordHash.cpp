/*
 * Creates and checks the salted PBKDF2-HMAC-SHA256 texts kept in ACCOUNT.PASS, using OpenSSL for
 * the random salt, the derivation and a constant-time comparison. HashPassword and CheckPassword
 * both go through Derive. A stored text without the scheme prefix is compared as clear text.
 */
#include "accounts/PasswordHash.h"

#include "common/Errors.h"

#include <QByteArray>
#include <QStringList>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {

const QString kScheme = QStringLiteral("pbkdf2-sha256");
constexpr int kIterations = 100000;
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;
// Stored texts are ours, but a damaged row must not make a login spin: refuse absurd iteration counts.
constexpr int kMaxIterations = 10000000;

QByteArray Derive(const QString& password, const QByteArray& salt, int iterations, int length)
{
    // The password is hashed as its UTF-8 bytes. The output buffer is sized to the requested
    // length before OpenSSL writes into it.
    const QByteArray secret = password.toUtf8();
    QByteArray out(length, '\0');
    if (PKCS5_PBKDF2_HMAC(secret.constData(), int(secret.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()), iterations,
                          EVP_sha256(), length, reinterpret_cast<unsigned char*>(out.data())) != 1)
        throw EError(QStringLiteral("Паролата не може да бъде обработена."));
    return out;
}

} // namespace

QString HashPassword(const QString& password)
{
    QByteArray salt(kSaltBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), kSaltBytes) != 1)
        throw EError(QStringLiteral("Паролата не може да бъде обработена."));
    const QByteArray hash = Derive(password, salt, kIterations, kHashBytes);
    // 16 salt bytes give 24 base64 characters and 32 hash bytes give 44, so the text is
    // "pbkdf2-sha256$100000$", then 24 characters, a $ and 44 characters. Base64 never contains
    // '$', so the text splits back into exactly four parts.
    return QStringLiteral("%1$%2$%3$%4")
        .arg(kScheme)
        .arg(kIterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(hash.toBase64()));
}

bool IsPasswordHash(const QString& stored)
{
    return stored.startsWith(kScheme + u'$');
}

TPasswordCheck CheckPassword(const QString& password, const QString& stored)
{
    if (!IsPasswordHash(stored))
        return password == stored ? TPasswordCheck::MatchClearText : TPasswordCheck::Mismatch;
    const QStringList parts = stored.split(u'$');
    if (parts.size() != 4)
        return TPasswordCheck::Mismatch;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromBase64(parts[3].toLatin1());
    if (!ok || iterations < 1 || iterations > kMaxIterations || salt.isEmpty() || expected.isEmpty())
        return TPasswordCheck::Mismatch;
    // The derived length follows the stored hash and the iteration count follows the stored text,
    // so a hash made with other settings still verifies. CRYPTO_memcmp takes the same time
    // wherever the bytes differ.
    const QByteArray actual = Derive(password, salt, iterations, int(expected.size()));
    return CRYPTO_memcmp(actual.constData(), expected.constData(), size_t(expected.size())) == 0
               ? TPasswordCheck::Match
               : TPasswordCheck::Mismatch;
}
