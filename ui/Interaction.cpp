/*
 * Holds the process-wide interaction policy and copies it into an application property for the
 * signing library. It writes dialog and window announcements to stderr only when unattended, reads
 * the unattended login from stdin once per run, and parses the start options.
 */
#include "ui/Interaction.h"

#include "common/Connectivity.h"
#include "mavu/include/Mavu.h"

#include <QApplication>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

TInteraction gInteraction = TInteraction::ti_Interactive;

bool gLoginRead = false;
std::optional<TUnattendedLogin> gLogin;

std::optional<QString> ReadInputLine()
{
    std::string line;
    if (!std::getline(std::cin, line))
        return std::nullopt;
    // A trailing carriage return is dropped, so input lines ending in CRLF read the same.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromStdString(line);
}

} // namespace

namespace {

// The signing library reads the policy from the application object at every dialog it would open.
void TellSigningLibrary()
{
    // Before the application object exists nothing is set; the startup function below sets it
    // later.
    if (QCoreApplication* app = QCoreApplication::instance())
        app->setProperty(MAVU_DIALOGS_PROPERTY, gInteraction == TInteraction::ti_Interactive);
}

} // namespace

// A policy set before the application object exists reaches the library when it is made.
Q_COREAPP_STARTUP_FUNCTION(TellSigningLibrary)

void SetInteraction(TInteraction interaction)
{
    gInteraction = interaction;
    TellSigningLibrary();
}

TInteraction Interaction()
{
    return gInteraction;
}

bool IsUnattended()
{
    // With only a QCoreApplication or none at all, the answer is true whatever policy was set.
    return gInteraction == TInteraction::ti_Unattended || !qobject_cast<QApplication*>(QCoreApplication::instance());
}

namespace {

void Announce(const char* kind, const QString& objectName)
{
    if (!IsUnattended())
        return;
    std::fprintf(stderr, "[%s] %s\n", kind, objectName.toUtf8().constData());
    std::fflush(stderr);
}

} // namespace

void AnnounceDialog(const QString& objectName)
{
    Announce("dialog", objectName);
}

void AnnounceWindow(const QString& objectName)
{
    Announce("window", objectName);
}

std::optional<TUnattendedLogin> UnattendedLogin()
{
    // Read only once: later calls return the cached result even when the first read failed. The
    // password line is read only if a login line came. Example: input "doctor" then end of input
    // leaves no login.
    if (!gLoginRead) {
        gLoginRead = true;
        const std::optional<QString> login = ReadInputLine();
        const std::optional<QString> password = login ? ReadInputLine() : std::nullopt;
        if (login && password && !login->isEmpty())
            gLogin = TUnattendedLogin{*login, *password};
    }
    return gLogin;
}

void SetUnattendedLogin(std::optional<TUnattendedLogin> login)
{
    // Marking the login as read keeps stdin from ever being consulted later.
    gLoginRead = true;
    gLogin = std::move(login);
}

TStartOptions ParseStartOptions(const QStringList& arguments)
{
    TStartOptions options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        // Index 0 is the program itself and is never taken as an option. Example: ["pZorvik",
        // "--unattended", "D"] sets Unattended and leaves ["pZorvik", "D"].
        if (i > 0 && a == QStringLiteral("--unattended"))
            options.Unattended = true;
        else if (i > 0 && a == QStringLiteral("--quit-after-start"))
            options.QuitAfterStart = true;
        else if (const std::optional<bool> online = i > 0 ? ParseAssumedOnlineOption(a) : std::nullopt)
            options.AssumeOnline = online;
        else
            options.Arguments.append(a);
    }
    return options;
}
