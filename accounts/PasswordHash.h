#pragma once

#include <QString>

// Passwords of ACCOUNT.PASS are kept as salted PBKDF2-HMAC-SHA256 hashes whose text names the scheme:
//     pbkdf2-sha256$<iterations>$<salt, base64>$<hash, base64>
// A database from before the hashes may still hold a password in clear text; it is accepted once, by exact
// comparison, and its owner's row is then re-hashed (Authenticate does that).

enum class TPasswordCheck
{
    Mismatch,
    Match,
    // Matched a stored clear-text password: the row must be re-hashed.
    MatchClearText,
};

// A new hash of the password with a fresh random salt.
QString HashPassword(const QString& password);
// Whether the stored text is a hash of this scheme (anything else counts as clear text).
bool IsPasswordHash(const QString& stored);
TPasswordCheck CheckPassword(const QString& password, const QString& stored);
inline bool VerifyPassword(const QString& password, const QString& stored)
{
    return CheckPassword(password, stored) != TPasswordCheck::Mismatch;
}
