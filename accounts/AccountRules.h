#pragma once

#include "accounts/UserInfo.h"

#include <QString>

// The decisions of the login, the user-name and password window and the users window, apart from any window.

// The attempt counter of the login window: three attempts; each failure uses one.
class TLoginAttempts
{
public:
    enum TOutcome
    {
        Success,
        TryAgain,
        GiveUp,
    };

    int Left() const { return fLeft; }
    // A failure: GiveUp when it was the last attempt, otherwise TryAgain.
    TOutcome Failed();
    // "Неправилно потребителско име или парола.\r\nИмате още %d опита." with the attempts left.
    QString ErrorText() const;

private:
    int fLeft = 3;
};

// Whether a found record is the user typed: the same user name in lower case (the password was verified by
// LoadUserInfo).
bool IsLoginAccepted(bool found, const QString& typedLogin, const TUserInfo& record);

// Whether the login must warn that the account has no password. Takes the password that was accepted: it
// verified against the stored hash, so it is empty exactly when the stored password is.
bool NeedsEmptyPasswordWarning(const QString& acceptedPassword);
inline const QString kEmptyPasswordWarning = QStringLiteral("Няма въведена парола за достъп !");

// What "Запис" of the user-name and password window stores as the password (ACCOUNT.PASS text): with nobody
// logged in the first password field when it is not empty; with a user logged in the new password when the
// new-password fields are enabled; otherwise the stored text stays (an empty one is replaced by the hash of the
// empty password).
QString PasswordToStore(bool firstUser, const QString& firstPassword, bool newEnabled, const QString& newPassword,
                        const QString& currentStored);

// One line of the users window.
struct TBaseUserInfo
{
    int ID = 0;
    QString Name;
    QString UserName;
    bool Value = false; // active
};

// What the accept button of the users window offers for a user (null: no user, e.g. the root).
struct TUserToggle
{
    bool Visible = false;
    QString Caption;      // "Деактивиране" / "Активиране"
    QString Confirmation; // "Потвърдете Деактивирането на този потребител" ...
    int NewActive = 0;    // the value "Active" gets
};
// Nothing is offered for the logged-in user: nobody changes his own state.
TUserToggle UserToggleFor(const TBaseUserInfo* user, int currentUserId);
