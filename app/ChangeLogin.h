#pragma once

#include "accounts/UserInfo.h"

#include <QDialog>

class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class TDataEdit;

// The user-name and password window over the record of one account. For a record without an account (ID 0: the
// first user of a new installation, a user added to the practice) it creates the account from a user name and one
// password; for an existing account (the logged-in doctor's own) it changes the user name and, after the old
// password has been confirmed, the password. A save stores and updates the record; the caller decides what the
// record then becomes (a login, the session's new credentials, the practice form of the added user).
class TChangeLogin : public QDialog
{
    Q_OBJECT

public:
    explicit TChangeLogin(TUserInfo& account, QWidget* parent = nullptr);
    ~TChangeLogin() override;

    // Shows the window for `account`; true when it was saved. Unattended (ui/Interaction.h) the window is not
    // shown: a new account is saved with the run's given user name and password, anything else is cancelled.
    static bool ChangePass(TUserInfo& account, QWidget* parent = nullptr);

    bool FirstUser() const { return fFirstUser; }
    TDataEdit* UserNameEdit() const { return fUserName; }
    TDataEdit* OldPasswdEdit() const { return fOldPasswd; }
    TDataEdit* NewPasswdEdit() const { return fNewPasswd; }
    TDataEdit* ReWritePasswdEdit() const { return fReWtitePasswd; }
    QLabel* TitleLabel() const { return fTitle; }
    QLabel* OldPasswdLabel() const { return fOldLabel; }
    QFrame* Separator() const { return fSeparator; }

    // Leaving the old-password field: enables (and requires) the new-password fields when it holds the
    // current password, otherwise says so and disables them.
    void OldPasswordLeft();
    // "Запис": true when stored (the window then closes with OK).
    bool Save();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetNewPasswordFields(bool enabled);

    TUserInfo& fAccount;
    bool fFirstUser = false;
    QLabel* fTitle = nullptr;
    QGroupBox* fPanel = nullptr;
    QLabel* fOldLabel = nullptr;
    QFrame* fSeparator = nullptr;
    TDataEdit* fUserName = nullptr;
    TDataEdit* fOldPasswd = nullptr;
    TDataEdit* fNewPasswd = nullptr;
    TDataEdit* fReWtitePasswd = nullptr;
    QPushButton* fSave = nullptr;
    QPushButton* fCancel = nullptr;
};

inline const QString kOldPasswordMismatch = QStringLiteral("Въведената парола не съвпада с текущата!");
inline const QString kNewPasswordsMismatch = QStringLiteral("Въведените нови пароли не съвпадат!");
