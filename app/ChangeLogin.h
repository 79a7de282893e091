#pragma once

#include <QDialog>

class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class TDataEdit;

// The user-name and password window. With nobody logged in (the first start) it creates the first user from a
// user name and one password; with a user logged in it changes the user name and, after the old password has
// been confirmed, the password. Works on the current user record (accounts/UserInfo.h).
class TChangeLogin : public QDialog
{
    Q_OBJECT

public:
    explicit TChangeLogin(QWidget* parent = nullptr);
    ~TChangeLogin() override;

    // Shows the window; true when it was saved. Unattended (ui/Interaction.h) the window is not shown: on the
    // first start it is saved with the run's given user name and password, otherwise cancelled.
    static bool ChangePass(QWidget* parent = nullptr);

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
