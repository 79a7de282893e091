#pragma once

#include "accounts/AccountRules.h"
#include "accounts/UserSession.h"

#include <QDialog>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

// The login window: user name, password, "Вход" and "Отказ", the red error line with the attempts left.
class TLoginWindow : public QDialog
{
    Q_OBJECT

public:
    explicit TLoginWindow(QWidget* parent = nullptr);
    ~TLoginWindow() override;

    QLineEdit* UserNameEdit() const { return fUserName; }
    QLineEdit* PasswordEdit() const { return fPassword; }
    QLabel* ErrorLabel() const { return fError; }
    QLabel* VersionLabel() const { return fVersion; }
    QPushButton* CancelButton() const { return fCancel; }

    // The error line as the system words it (CR LF included); empty while hidden.
    const QString& ErrorText() const { return fErrorText; }
    int PasswdErrorCounter() const { return fAttempts.Left(); }
    const TUserInfo& UserInfo() const { return fUserInfo; }
    // The typed password of the successful attempt was empty.
    bool EmptyPassword() const { return fEmptyPassword; }

    // One attempt with the typed texts: success closes with OK, the last failure closes as given up.
    void Submit();
    // Shows the window; true when a user logged in. Unattended (ui/Interaction.h) nothing is shown: the
    // attempts are made with the run's given user name and password (their error lines go to the standard
    // error stream), or, without those, the login counts as given up.
    bool Run();

private:
    void ShowError(const QString& text);

    QLineEdit* fUserName = nullptr;
    QLineEdit* fPassword = nullptr;
    QLabel* fError = nullptr;
    QLabel* fVersion = nullptr;
    QPushButton* fLogin = nullptr;
    QPushButton* fCancel = nullptr;
    QString fErrorText;
    TLoginAttempts fAttempts;
    TUserInfo fUserInfo;
    bool fEmptyPassword = false;
};

namespace TLogin {

// The whole login at start: the first-start steps on an empty user table (the first user is logged in as soon as
// the account exists, for the practice form), then the login window. Logs the accepted user into `session` and
// answers its record; nothing when the user gives up (the program then ends with code 0).
std::optional<TUserInfo> Login(TUserSession& session);

} // namespace TLogin
