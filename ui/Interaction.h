#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// How the program meets the person in front of it. One policy for the whole process, set once at start-up
// from the command line (pZorvik --unattended) or by a test in-process, and read by every dialog wrapper
// (message boxes, file dialogs, picker windows, login).
//
// Interactive: dialogs are shown and wait for the user.
// Unattended: no dialog waits for anybody. A message box writes its text to the standard error stream and
// takes its default answer; a file dialog or picker counts as cancelled; the login takes the user name and the
// password from the first two lines of the standard input (read once per run; none: the login is given up).
// Every dialog that would have been shown announces itself on the standard error stream as
// "[dialog] <object name>" (the main window, once shown, as "[window] <object name>"), so that a calling program
// sees how far the start went.
// Without a QApplication (command-line tools, unit tests) the program is always unattended.
// A server-mode start is unattended until the integration server listens, and again for the closing steps; while it
// serves, the windows the other program asks for (the prescription editor) meet the doctor at the screen, so the
// policy is interactive then (app/StartUp.cpp).
// The signing library (system/libMavu.so) learns the policy through the application object: its dialogs stay on
// only while the policy is interactive (MAVU_DIALOGS_PROPERTY, mavu/include/Mavu.h).
enum class TInteraction
{
    ti_Interactive,
    ti_Unattended,
};

void SetInteraction(TInteraction interaction);
TInteraction Interaction();
bool IsUnattended();

// Writes "[dialog] <name>" to the standard error stream when unattended.
void AnnounceDialog(const QString& objectName);
// Writes "[window] <name>" to the standard error stream when unattended: a main window that was shown.
void AnnounceWindow(const QString& objectName);

// The user name and password of an unattended run, read from the standard input the first time they are
// needed; nullopt when the input ends before both lines. Never written anywhere.
struct TUnattendedLogin
{
    QString Login;
    QString Password;
};
std::optional<TUnattendedLogin> UnattendedLogin();
// Answers the login of an unattended run in advance instead of the standard input (tests in-process).
void SetUnattendedLogin(std::optional<TUnattendedLogin> login);

// The options of the command line that set the policy and the start: "--unattended" (the policy above),
// "--quit-after-start" (the main window closes as soon as it is shown; for scripted checks of a start) and
// "--assume-online" / "--assume-offline" (the connectivity check answers so instead of asking the system).
// Returns the arguments without these options, the program itself first, so that the remaining positional
// arguments keep their meaning (server mode: "D" first).
struct TStartOptions
{
    bool Unattended = false;
    bool QuitAfterStart = false;
    std::optional<bool> AssumeOnline; // the last of the two options wins
    QStringList Arguments;
};
TStartOptions ParseStartOptions(const QStringList& arguments);
