/*
 * Builds the login dialog and drives the whole login at start. The dialog holds the typed texts,
 * the attempt counter and the user record loaded by the last attempt. Submit checks one attempt
 * through LoadUserInfo and IsLoginAccepted, then closes as accepted, closes as given up, or shows
 * the error line. Run either shows the dialog modally or, unattended, feeds the given user name
 * and password to Submit a bounded number of times. TLogin::Login puts the first-start steps
 * before the dialog, logs the accepted record into the session and asks for the practice again
 * while none is stored.
 */
#include "app/Login.h"

#include "accounts/AccountStore.h"
#include "accounts/PracticeStore.h"
#include "app/ChangeLogin.h"
#include "common/AppServices.h"
#include "common/AppVersion.h"
#include "common/Errors.h"
#include "ui/ExceptionForm.h"
#include "ui/Help.h"
#include "ui/Interaction.h"
#include "ui/KeyboardNavigation.h"
#include "ui/MessageBox.h"

#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <cstdio>

namespace {

// The label is parented to the dialog, so Qt deletes it with the dialog; the caller still has to
// place it in a layout.
QLabel* MakeLabel(const QString& text, const QString& name, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// TLoginWindow

TLoginWindow::TLoginWindow(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Login"));
    setWindowTitle(QStringLiteral("Вход"));
    // Keeps the dialog above other windows while the user types.
    setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* main = new QVBoxLayout(this);

    auto* welcome = MakeLabel(QStringLiteral("Добре дошли в \"Zorvik Р\""), QStringLiteral("lblWelcome"), this);
    QFont big = welcome->font();
    // Half as large again as the default font: a 9 pt default becomes 13.5 pt.
    big.setPointSizeF(big.pointSizeF() * 1.5);
    big.setBold(true);
    welcome->setFont(big);
    main->addWidget(welcome);
    main->addWidget(MakeLabel(QStringLiteral("Продукт от фамилията \"Zorvik\""), QStringLiteral("lblFamily"), this));
    fVersion =
        MakeLabel(QStringLiteral("Версия %1").arg(ReadAppVersion().ToString()), QStringLiteral("lblVersion"), this);
    main->addWidget(fVersion);

    auto* heading = MakeLabel(QStringLiteral("Вход в системата"), QStringLiteral("lblHeading"), this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    main->addWidget(heading);

    auto* form = new QFormLayout;
    fUserName = new QLineEdit(this);
    fUserName->setObjectName(QStringLiteral("edUserName"));
    fPassword = new QLineEdit(this);
    fPassword->setObjectName(QStringLiteral("edPassword"));
    // Password echo mode hides what is typed.
    fPassword->setEchoMode(QLineEdit::Password);
    auto* userLabel = MakeLabel(QStringLiteral("Потребителско име"), QStringLiteral("lblUserName"), this);
    auto* passwordLabel = MakeLabel(QStringLiteral("Парола за достъп"), QStringLiteral("lblPassword"), this);
    // With a buddy set, a label's shortcut moves focus to its edit.
    userLabel->setBuddy(fUserName);
    passwordLabel->setBuddy(fPassword);
    form->addRow(userLabel, fUserName);
    form->addRow(passwordLabel, fPassword);
    main->addLayout(form);

    fError = MakeLabel(QString(), QStringLiteral("lblError"), this);
    QPalette red = fError->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    fError->setPalette(red);
    // Hidden until ShowError receives a non-empty text.
    fError->hide();
    main->addWidget(fError);

    auto* buttons = new QHBoxLayout;
    fLogin = new QPushButton(QStringLiteral("Вход"), this);
    fLogin->setObjectName(QStringLiteral("btnLogin"));
    // With auto-default off, Enter in an edit does not also press a button; the returnPressed
    // connections below handle Enter instead.
    fLogin->setAutoDefault(false);
    fCancel = new QPushButton(QStringLiteral("Отказ"), this);
    fCancel->setObjectName(QStringLiteral("btnCancel"));
    fCancel->setAutoDefault(false);
    buttons->addStretch(1);
    buttons->addWidget(fLogin);
    buttons->addWidget(fCancel);
    main->addLayout(buttons);

    auto* support = MakeLabel(QStringLiteral("При необходимост от помощ се обърнете към\n"
                                             "екипа по поддръжка на програмата\n"
                                             "или поискайте съдействие от Вашия дилър."),
                              QStringLiteral("lblSupport"), this);
    main->addWidget(support);

    // Enter in the user name moves on to the password, and Enter in the password submits, so the
    // form works from the keyboard alone.
    connect(fUserName, &QLineEdit::returnPressed, fPassword, qOverload<>(&QWidget::setFocus));
    connect(fPassword, &QLineEdit::returnPressed, this, &TLoginWindow::Submit);
    connect(fLogin, &QPushButton::clicked, this, &TLoginWindow::Submit);
    // Cancel rejects the dialog, so Run answers false and the login counts as given up.
    connect(fCancel, &QPushButton::clicked, this, &QDialog::reject);

    // Keys for the buttons and names for a screen reader.
    AssignMnemonics(this);
    NameFieldsByLabels(this);

    // The size is settled first so that rect() is final before the dialog is centred on the
    // primary screen's free area; with no screen, it stays where Qt puts it.
    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TLoginWindow::~TLoginWindow() = default;

void TLoginWindow::ShowError(const QString& text)
{
    // The raw text is kept with its CR characters for ErrorText, while the label gets a copy with
    // them removed.
    fErrorText = text;
    fError->setText(QString(text).remove(u'\r'));
    // An empty text hides the red line, which is how a new attempt clears an old error.
    fError->setVisible(!text.isEmpty());
    // Unattended runs have no window to read, so each error line also goes to standard error.
    if (!text.isEmpty() && IsUnattended())
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
}

void TLoginWindow::Submit()
{
    const QString login = fUserName->text();
    const QString password = fPassword->text();
    bool found = false;
    // A database failure goes to the error handler and the attempt does not count.
    if (!RunGuarded(this, [&] { found = LoadUserInfo(login, password, fUserInfo); }))
        return;
    ShowError(QString());
    // IsLoginAccepted receives both whether a record was found and the record itself, so a found
    // record can still be refused.
    if (IsLoginAccepted(found, login, fUserInfo)) {
        // Kept for TLogin::Login, which shows the empty-password warning only after the dialog has
        // closed.
        fEmptyPassword = NeedsEmptyPasswordWarning(password);
        accept();
        return;
    }
    // A refused attempt leaves no partly loaded record behind, so UserInfo() answers an empty
    // record unless a login succeeded.
    fUserInfo = TUserInfo{};
    // Failed() counts the refusal; when it answers GiveUp, the dialog closes as rejected instead
    // of showing the error line again.
    if (fAttempts.Failed() == TLoginAttempts::GiveUp) {
        reject();
        return;
    }
    ShowError(fAttempts.ErrorText());
}

bool TLoginWindow::Run()
{
    if (!IsUnattended())
        return exec() == QDialog::Accepted;
    // Unattended runs still report which dialog would have appeared, by its object name.
    AnnounceDialog(objectName());
    const std::optional<TUnattendedLogin> given = UnattendedLogin();
    if (!given)
        return false;
    // Bounded: an attempt that failed on a database error does not count, but must not repeat forever.
    for (int i = 0; i < 3 && fAttempts.Left() > 0; ++i) {
        fUserName->setText(given->Login);
        fPassword->setText(given->Password);
        // Reset before each attempt so a result left by an earlier attempt is not read as success;
        // only accept() inside Submit turns it into Accepted.
        setResult(QDialog::Rejected);
        Submit();
        if (result() == QDialog::Accepted)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------------------------
// TLogin

namespace TLogin {

namespace {

// The first start: help, the first user (logged in at once: the practice form edits the session's doctor), the
// practice.
bool OpenLoginInfo(TUserSession& session)
{
    // Starts empty; ChangePass fills it with the new account, and false means the user left the
    // first-start steps.
    TUserInfo first;
    if (!TChangeLogin::ChangePass(first))
        return false;
    session.LogIn(std::move(first));
    return AppServices().OpenPractice(false, false);
}

} // namespace

std::optional<TUserInfo> Login(TUserSession& session)
{
    TLoginWindow window;
    // Decided before anything is created, so the later practice check is skipped on a first start,
    // where OpenLoginInfo has already opened the practice form.
    const bool firstStart = !AnyUserExists();
    if (firstStart) {
        OpenHelp();
        if (!OpenLoginInfo(session))
            return std::nullopt;
    }
    // On a first start too, the new user still logs in through the dialog.
    if (!window.Run())
        return std::nullopt;
    session.LogIn(window.UserInfo());
    if (window.EmptyPassword())
        TMessageBox::Warning(nullptr, kEmptyPasswordWarning);
    // A first start that ended before its practice was saved left a user without one: every prescription needs
    // the practice, so the form comes again until it is saved.
    if (!firstStart && !PracticeExists(session.User().PracticeID) && !AppServices().OpenPractice(false, false))
        return std::nullopt;
    return session.User();
}

} // namespace TLogin
