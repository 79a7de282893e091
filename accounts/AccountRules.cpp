/*
 * Holds the small decisions of the login, account and users windows: the attempt counter, the
 * case-insensitive login rule, which "Active" values each entry admits, the password text to store
 * and the users window's toggle. None of them touches the database or a window.
 */
#include "accounts/AccountRules.h"

#include "accounts/PasswordHash.h"

TLoginAttempts::TOutcome TLoginAttempts::Failed()
{
    // The counter starts at 3, so three failures go 3→2 TryAgain, 2→1 TryAgain, then 1→0 GiveUp.
    // Later calls stay at 0 and keep answering GiveUp.
    if (fLeft > 0)
        --fLeft;
    return fLeft == 0 ? GiveUp : TryAgain;
}

QString TLoginAttempts::ErrorText() const
{
    return QString::asprintf("Неправилно потребителско име или парола.\r\nИмате още %d опита.", fLeft);
}

bool SameLogin(const QString& typed, const QString& stored)
{
    return typed.toLower() == stored.toLower();
}

bool MayLogIn(TLoginEntry entry, int active)
{
    return entry == TLoginEntry::Server || active != kAwaitingActivation;
}

bool IsLoginAccepted(bool found, const QString& typedLogin, const TUserInfo& record)
{
    return found && SameLogin(typedLogin, record.LoginName);
}

bool NeedsEmptyPasswordWarning(const QString& acceptedPassword)
{
    return acceptedPassword.isEmpty();
}

QString PasswordToStore(bool firstUser, const QString& firstPassword, bool newEnabled, const QString& newPassword,
                        const QString& currentStored)
{
    if (firstUser && !firstPassword.isEmpty())
        return HashPassword(firstPassword);
    if (!firstUser && newEnabled)
        return HashPassword(newPassword);
    // A first user whose first field is empty falls through to here, so an empty stored text still
    // becomes a hash of the empty password.
    return currentStored.isEmpty() ? HashPassword(QString()) : currentStored;
}

TUserToggle UserToggleFor(const TBaseUserInfo* user, int currentUserId)
{
    TUserToggle toggle;
    if (!user || user->ID == currentUserId)
        return toggle;
    toggle.Visible = true;
    toggle.Caption = user->Value ? QStringLiteral("Деактивиране") : QStringLiteral("Активиране");
    toggle.Confirmation = QStringLiteral("Потвърдете %1 на този потребител")
                              .arg(user->Value ? QStringLiteral("Деактивирането") : QStringLiteral("Активирането"));
    // Value is false for both 0 and kAwaitingActivation, because ListUsers reads Active > 0.
    // Either one gets the activation offer and 1.
    toggle.NewActive = user->Value ? 0 : 1;
    return toggle;
}
