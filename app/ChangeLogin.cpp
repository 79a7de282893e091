/*
 * Builds and runs the user-name and password window. The constructor lays out the fields, hides
 * the new-password rows for a first user and wires Enter and focus handling; the new-password
 * fields start disabled and become enabled only when OldPasswordLeft, run as the old-password
 * field loses focus, verifies the password. Save checks the required fields and the match of the
 * two new passwords, then stores through SaveLogin under RunGuarded. ChangePass either shows the
 * window modally or, unattended, fills and saves a new account without showing it.
 */
#include "app/ChangeLogin.h"

#include "accounts/AccountRules.h"
#include "accounts/AccountStore.h"
#include "accounts/PasswordHash.h"
#include "common/Errors.h"
#include "ui/DataFields.h"
#include "ui/ExceptionForm.h"
#include "ui/Interaction.h"
#include "ui/KeyboardNavigation.h"
#include "ui/MessageBox.h"

#include <QFocusEvent>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Fixed pixel height of the window once its four new-password widgets are hidden.
constexpr int kFirstUserHeight = 269;

TDataEdit* MakePasswordEdit(const QString& name, QWidget* parent)
{
    auto* edit = new TDataEdit(parent);
    edit->setObjectName(name);
    edit->setEchoMode(QLineEdit::Password);
    return edit;
}

QLabel* MakeLabel(const QString& text, const QString& name, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

} // namespace

TChangeLogin::TChangeLogin(TUserInfo& account, QWidget* parent)
    : QDialog(parent), fAccount(account), fFirstUser(account.ID == 0)
{
    setObjectName(QStringLiteral("ChangeLogin"));
    setWindowTitle(QStringLiteral("Парола"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* main = new QVBoxLayout(this);
    fTitle = MakeLabel(fFirstUser ? QStringLiteral("Въведете потребителско име и парола")
                                  : QStringLiteral("Промяна на потребителско име и парола"),
                       QStringLiteral("lblTitle"), this);
    QFont bold = fTitle->font();
    bold.setBold(true);
    fTitle->setFont(bold);
    main->addWidget(fTitle);

    fPanel = new QGroupBox(QStringLiteral("Моля, въведете"), this);
    fPanel->setObjectName(QStringLiteral("pnlFields"));
    auto* form = new QFormLayout(fPanel);
    fUserName = new TDataEdit(fPanel);
    fUserName->setObjectName(QStringLiteral("fUserName"));
    TFieldInfo userInfo;
    userInfo.Required = true;
    // Refers to the label given the object name "lblUserName" further down.
    userInfo.Linked = QStringLiteral("lblUserName");
    fUserName->SetFieldInfo(userInfo);
    fUserName->setText(fAccount.LoginName);
    fOldPasswd = MakePasswordEdit(QStringLiteral("fOldPasswd"), fPanel);
    fNewPasswd = MakePasswordEdit(QStringLiteral("fNewPasswd"), fPanel);
    fReWtitePasswd = MakePasswordEdit(QStringLiteral("fReWtitePasswd"), fPanel);
    fOldLabel = MakeLabel(fFirstUser ? QStringLiteral("парола") : QStringLiteral("старата парола "),
                          QStringLiteral("lblOldPasswd"), fPanel);
    auto* newLabel = MakeLabel(QStringLiteral("новата парола "), QStringLiteral("lblNewPasswd"), fPanel);
    auto* rewriteLabel =
        MakeLabel(QStringLiteral("потвърдете нова парола "), QStringLiteral("lblReWtitePasswd"), fPanel);
    fSeparator = new QFrame(fPanel);
    fSeparator->setObjectName(QStringLiteral("lnSeparator"));
    fSeparator->setFrameShape(QFrame::HLine);
    auto* userLabel = MakeLabel(QStringLiteral("потребителско име"), QStringLiteral("lblUserName"), fPanel);
    userLabel->setBuddy(fUserName);
    fOldLabel->setBuddy(fOldPasswd);
    newLabel->setBuddy(fNewPasswd);
    rewriteLabel->setBuddy(fReWtitePasswd);
    form->addRow(userLabel, fUserName);
    form->addRow(fOldLabel, fOldPasswd);
    form->addRow(fSeparator);
    form->addRow(newLabel, fNewPasswd);
    form->addRow(rewriteLabel, fReWtitePasswd);
    main->addWidget(fPanel);

    auto* buttons = new QHBoxLayout;
    fSave = new QPushButton(QStringLiteral("Запис"), this);
    fSave->setObjectName(QStringLiteral("btnSave"));
    fSave->setDefault(true);
    fCancel = new QPushButton(QStringLiteral("Отказ"), this);
    fCancel->setObjectName(QStringLiteral("btnCancel"));
    fCancel->setAutoDefault(false);
    buttons->addStretch(1);
    buttons->addWidget(fSave);
    buttons->addWidget(fCancel);
    main->addLayout(buttons);

    // Disabled and not required until the old password is confirmed; for a first user they stay
    // so, as well as hidden.
    SetNewPasswordFields(false);
    if (fFirstUser) {
        // Only the user name and one password are asked for.
        fSeparator->hide();
        for (QWidget* w : {static_cast<QWidget*>(newLabel), static_cast<QWidget*>(fNewPasswd),
                           static_cast<QWidget*>(rewriteLabel), static_cast<QWidget*>(fReWtitePasswd)})
            w->hide();
        setFixedHeight(kFirstUserHeight);
    } else {
        // Only an existing account has an old password to verify when the field is left.
        fOldPasswd->installEventFilter(this);
    }
    // Enter in a field that has another after it only moves on: reaching the default button it would save a user
    // without the password still to be typed.
    fUserName->installEventFilter(this);
    fNewPasswd->installEventFilter(this);

    // Enter moves to the next field.
    connect(fUserName, &QLineEdit::returnPressed, fOldPasswd, qOverload<>(&QWidget::setFocus));
    // While the new-password fields are disabled (old password not yet confirmed), Enter goes to
    // the save button.
    connect(fOldPasswd, &QLineEdit::returnPressed, this, [this] {
        if (fNewPasswd->isVisible() && fNewPasswd->isEnabled())
            fNewPasswd->setFocus();
        else
            fSave->setFocus();
    });
    connect(fNewPasswd, &QLineEdit::returnPressed, fReWtitePasswd, qOverload<>(&QWidget::setFocus));
    connect(fReWtitePasswd, &QLineEdit::returnPressed, fSave, qOverload<>(&QWidget::setFocus));
    connect(fSave, &QPushButton::clicked, this, &TChangeLogin::Save);
    connect(fCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Keys for the buttons and names for a screen reader.
    AssignMnemonics(this);
    NameFieldsByLabels(this);
}

TChangeLogin::~TChangeLogin() = default;

bool TChangeLogin::eventFilter(QObject* watched, QEvent* event)
{
    // Enter in these two fields moves the focus on and is consumed, so the default save button
    // never receives it.
    if (event->type() == QEvent::KeyPress && (watched == fUserName || watched == fNewPasswd)) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            (watched == fUserName ? fOldPasswd : fReWtitePasswd)->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    // Leaving the field for another control of this window, not switching windows (a message box of its own
    // would otherwise ask again).
    if (watched == fOldPasswd && event->type() == QEvent::FocusOut) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // Focus lost to another window or to a popup does not count as leaving the field.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            OldPasswordLeft();
    }
    return QDialog::eventFilter(watched, event);
}

void TChangeLogin::SetNewPasswordFields(bool enabled)
{
    for (TDataEdit* edit : {fNewPasswd, fReWtitePasswd}) {
        edit->setEnabled(enabled);
        // Clearing Required as well lets CheckRequiredFields pass over the disabled fields.
        edit->FieldInfo().Required = enabled;
    }
}

void TChangeLogin::OldPasswordLeft()
{
    // A new account has no stored password to compare against.
    if (fFirstUser)
        return;
    const bool same = VerifyPassword(fOldPasswd->text(), fAccount.Passwd);
    if (!same)
        TMessageBox::Warning(this, kOldPasswordMismatch);
    // A wrong password both warns and disables the new-password fields again, so a later save
    // keeps the current password.
    SetNewPasswordFields(same);
}

bool TChangeLogin::Save()
{
    if (!CheckRequiredFields(fPanel))
        return false;
    // For a first user the new-password fields never count; for an existing account they count
    // only once the old password was confirmed.
    const bool newEnabled = !fFirstUser && fNewPasswd->isEnabled();
    if (newEnabled && fNewPasswd->text() != fReWtitePasswd->text()) {
        TMessageBox::Warning(this, kNewPasswordsMismatch);
        // Only the confirmation is cleared; the new password stays for a second try.
        fReWtitePasswd->clear();
        return false;
    }
    TUserInfo& user = fAccount;
    // Only the database can refuse here; what the user typed was checked above.
    if (!RunGuarded(this, [&] {
            // PasswordToStore gets the first-user flag, the typed passwords, whether a new one was
            // entered and the current stored value, and returns what SaveLogin stores.
            SaveLogin(user, fUserName->text(),
                      PasswordToStore(fFirstUser, fOldPasswd->text(), newEnabled, fNewPasswd->text(), user.Passwd));
        }))
        return false;
    accept();
    return true;
}

bool TChangeLogin::ChangePass(TUserInfo& account, QWidget* parent)
{
    TChangeLogin window(account, parent);
    if (IsUnattended()) {
        AnnounceDialog(window.objectName());
        const std::optional<TUnattendedLogin> given = UnattendedLogin();
        // Unattended, an existing account is never changed, and a new one without given
        // credentials is cancelled.
        if (!window.FirstUser() || !given)
            return false;
        window.UserNameEdit()->setText(given->Login);
        // A new account's single password is typed into the old-password field, the only password
        // field shown for it.
        window.OldPasswdEdit()->setText(given->Password);
        // Saved without exec: the window is never shown, and the result of Save is the result of
        // the call.
        return window.Save();
    }
    return window.exec() == QDialog::Accepted;
}
