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

// The one rule for login names, in the login window and the integration server alike: two names are the same
// when they are the same text in lower case.
bool SameLogin(const QString& typed, const QString& stored);

// The two ways in: the login window and the integration server's remote login.
enum class TLoginEntry
{
    LoginWindow,
    Server,
};

// The "Active" value of an account the integration server created: it serves remote logins only, until an
// administrator activates it in the users window (which lists it as deactivated until then).
inline constexpr int kAwaitingActivation = -1;

// Whether an account whose "Active" holds `active` may log in through `entry`: the server takes every account; the
// login window every one but those awaiting activation (a deactivated user still logs in).
bool MayLogIn(TLoginEntry entry, int active);

// Whether a found record is the user typed: the same user name by SameLogin (the password was verified by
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
