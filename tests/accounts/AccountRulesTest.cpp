// Password hashes and the login, password and users-window decisions, without a database or a window.
#include "accounts/AccountRules.h"

#include "accounts/PasswordHash.h"

#include <gtest/gtest.h>

namespace {

// The stored text starts with the scheme and iteration count, and each hash gets its own salt, so
// two hashes of one password differ. The password never shows in the text, checking is
// case-sensitive, and an empty password hashes and verifies like any other.
TEST(PasswordHash, StoredTextNamesTheSchemeAndVerifiesOnlyTheSamePassword)
{
    const QString a = HashPassword(QStringLiteral("Тайна-1"));
    const QString b = HashPassword(QStringLiteral("Тайна-1"));
    EXPECT_TRUE(a.startsWith(QStringLiteral("pbkdf2-sha256$100000$")));
    EXPECT_NE(a, b); // a salt of its own
    EXPECT_FALSE(a.contains(QStringLiteral("Тайна")));
    EXPECT_EQ(CheckPassword(QStringLiteral("Тайна-1"), a), TPasswordCheck::Match);
    EXPECT_EQ(CheckPassword(QStringLiteral("тайна-1"), a), TPasswordCheck::Mismatch);
    EXPECT_EQ(CheckPassword(QString(), HashPassword(QString())), TPasswordCheck::Match);
    // A stored text that is not a hash is compared as clear text, and a hit answers MatchClearText
    // rather than Match, so the caller can tell the two apart.
    EXPECT_EQ(CheckPassword(QStringLiteral("x"), QStringLiteral("x")), TPasswordCheck::MatchClearText);
    // Texts with the scheme prefix are rejected as Mismatch, not compared as clear text, even when
    // the password equals the text exactly. This holds for a missing, non-numeric or very large
    // iteration count, and for an empty salt and hash.
    for (const char* damaged :
         {"pbkdf2-sha256$", "pbkdf2-sha256$abc$AAAA$AAAA", "pbkdf2-sha256$999999999$AAAA$AAAA", "pbkdf2-sha256$1$$"})
        EXPECT_EQ(CheckPassword(QString::fromLatin1(damaged), QString::fromLatin1(damaged)), TPasswordCheck::Mismatch)
            << damaged;
}

// Texts already stored in databases must keep verifying whatever the code that writes new ones becomes. These
// were computed independently (Python's hashlib.pbkdf2_hmac, salt bytes 1..16, UTF-8 password).
TEST(PasswordHash, TextsStoredEarlierStillVerify)
{
    // One stored hash text and the password it was made from, written as UTF-8 bytes.
    struct Case
    {
        const char* stored;
        const char* password;
    };
    const Case cases[] = {
        {"pbkdf2-sha256$100000$AQIDBAUGBwgJCgsMDQ4PEA==$/57nBlNS6XePsGGEBWAY2qei1bPlYgumvkwGbnQPXTo=", "Тайна-1"},
        {"pbkdf2-sha256$100000$AQIDBAUGBwgJCgsMDQ4PEA==$jLj7aLgkB/S04XYfeiVOS71UVD/HxyV0GyLA0KyO0d0=", ""},
        // The iteration count is read from the text, not assumed.
        {"pbkdf2-sha256$1000$AQIDBAUGBwgJCgsMDQ4PEA==$z6Hp9aGKLanMLA9RMtjy9btl8png0dz+Oa1WXTTMdi8=", "Тайна-1"},
    };
    // Each case must be recognised as a hash and verify with its own password. Appending one
    // character to the password must turn it into a Mismatch.
    for (const Case& c : cases) {
        const QString stored = QString::fromLatin1(c.stored);
        const QString password = QString::fromUtf8(c.password);
        EXPECT_TRUE(IsPasswordHash(stored)) << c.stored;
        EXPECT_EQ(CheckPassword(password, stored), TPasswordCheck::Match) << c.stored;
        EXPECT_EQ(CheckPassword(password + u'x', stored), TPasswordCheck::Mismatch) << c.stored;
    }
}

// A new TLoginAttempts has three tries and each Failed() takes one. The first two failures (3 → 2,
// 2 → 1) answer TryAgain, and the count left is on the second line of ErrorText. The third answers
// GiveUp and leaves 0.
TEST(LoginAttempts, ThreeAttemptsWithTheLeftCountInTheErrorLine)
{
    TLoginAttempts attempts;
    EXPECT_EQ(attempts.Left(), 3);
    EXPECT_EQ(attempts.Failed(), TLoginAttempts::TryAgain);
    EXPECT_EQ(attempts.ErrorText(), QStringLiteral("Неправилно потребителско име или парола.\r\nИмате още 2 опита."));
    EXPECT_EQ(attempts.Failed(), TLoginAttempts::TryAgain);
    EXPECT_EQ(attempts.ErrorText(), QStringLiteral("Неправилно потребителско име или парола.\r\nИмате още 1 опита."));
    EXPECT_EQ(attempts.Failed(), TLoginAttempts::GiveUp);
    EXPECT_EQ(attempts.Left(), 0);
    // Never below zero, and still given up.
    EXPECT_EQ(attempts.Failed(), TLoginAttempts::GiveUp);
    EXPECT_EQ(attempts.Left(), 0);
}

// IsLoginAccepted needs the record to be found and the typed name to equal the stored login
// ignoring letter case, Cyrillic included. A trailing space is not trimmed, and a record that was
// not found is refused even with the exact name.
TEST(LoginAcceptance, FoundRecordWithTheSameNameInLowerCase)
{
    TUserInfo record;
    record.ID = 4;
    record.LoginName = QStringLiteral("Д-р.Иванов");
    struct Case
    {
        bool found;
        const char* typed;
        bool accepted;
    };
    const Case cases[] = {{true, "д-р.иванов", true},
                          {true, "Д-Р.ИВАНОВ", true},
                          {true, "д-р.иванов ", false},
                          {false, "Д-р.Иванов", false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsLoginAccepted(c.found, QString::fromUtf8(c.typed), record), c.accepted) << c.typed;
    // The warning is for an empty text only; a single space counts as a password.
    EXPECT_TRUE(NeedsEmptyPasswordWarning(QString()));
    EXPECT_FALSE(NeedsEmptyPasswordWarning(QStringLiteral(" ")));
}

// For the first user, PasswordToStore hashes the first field. With the new-password fields
// enabled, their text is hashed, even when empty. Otherwise the current stored text comes back
// unchanged, and an empty current text gives a hash of the empty password.
TEST(PasswordToStore, FirstUserNewPasswordOrTheStoredOne)
{
    const QString stored = HashPassword(QStringLiteral("stored"));
    struct Case
    {
        const char* name;
        bool firstUser;
        const char* firstPassword;
        bool newEnabled;
        const char* newPassword;
        QString current;
        const char* verifies; // nullptr: the current text is kept as it is
    };
    const Case cases[] = {
        {"first user with a password", true, "first", false, "", QString(), "first"},
        {"first user without a password", true, "", false, "", QString(), ""},
        {"new password confirmed", false, "stored", true, "new", stored, "new"},
        {"new password confirmed empty", false, "stored", true, "", stored, ""},
        {"only the name changes", false, "", false, "ignored", stored, nullptr},
        // The first password field of a logged-in user is the old password, never the new one.
        {"old password typed, new fields disabled", false, "other", false, "", stored, nullptr},
        {"nothing stored yet", false, "", false, "", QString(), ""},
    };
    for (const Case& c : cases) {
        const QString result = PasswordToStore(c.firstUser, QString::fromUtf8(c.firstPassword), c.newEnabled,
                                               QString::fromUtf8(c.newPassword), c.current);
        // Cases with no password to verify expect the current text back exactly, hash or not.
        if (!c.verifies) {
            EXPECT_EQ(result, c.current) << c.name;
            continue;
        }
        // A fresh hash has a new salt, so the result is checked by verifying the expected
        // password, not by comparing texts.
        EXPECT_TRUE(IsPasswordHash(result)) << c.name;
        EXPECT_TRUE(VerifyPassword(QString::fromUtf8(c.verifies), result)) << c.name;
    }
}

// UserToggleFor hides the toggle when no user is selected or when the second argument equals the
// selected user's ID. An active user gets the deactivate caption and NewActive 0; an inactive one
// gets the activation confirmation and NewActive 1.
TEST(UserToggle, CaptionsAndConfirmations)
{
    const TBaseUserInfo active{2, QStringLiteral("A"), QStringLiteral("a"), true};
    const TBaseUserInfo inactive{3, QStringLiteral("B"), QStringLiteral("b"), false};
    EXPECT_FALSE(UserToggleFor(nullptr, 1).Visible);
    EXPECT_FALSE(UserToggleFor(&active, 2).Visible);
    const TUserToggle off = UserToggleFor(&active, 1);
    EXPECT_EQ(off.Caption, QStringLiteral("Деактивиране"));
    EXPECT_EQ(off.NewActive, 0);
    const TUserToggle on = UserToggleFor(&inactive, 1);
    EXPECT_EQ(on.Confirmation, QStringLiteral("Потвърдете Активирането на този потребител"));
    EXPECT_EQ(on.NewActive, 1);
}

} // namespace
