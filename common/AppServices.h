#pragma once

// What the logic libraries need of the running application: its waiting window, the message box, the code-list
// lookup and the steps of the start that open windows. The libraries never know the application; it installs one
// object at start-up and removes it at the end. Without one (unit tests, tools) every service answers its neutral
// default: nothing shown, nothing found, step accepted. Who asks in an exchange is no service: each operation is
// handed its context (messages/ExchangeContext.h); the dosage renderer is the message library's
// (messages/DosageRenderer.h).
//
// Installed and removed on the user-interface thread, before and after the work that uses it.

#include <QString>

// The waiting window seen from libraries that may not know widgets.
class IWaitingWindowHook
{
public:
    virtual ~IWaitingWindowHook() = default;
    // Shows the window with the text and the animation file (a full path) until HideWaiting.
    virtual void ShowWaiting(const QString& text, const QString& picturePath) = 0;
    virtual void HideWaiting() = 0;
    // Long work retitles the shown window (the title then carries the progress) or changes its text.
    virtual void SetWaitingCaption(const QString& /*caption*/) {}
    virtual void SetWaitingText(const QString& /*text*/) {}
};

// Looks a key up in a local code list ("CL999" error codes, "CL998" warning codes).
class ICodeListLookup
{
public:
    virtual ~ICodeListLookup() = default;
    // The value (description) of key in the list; empty when the list cannot be had or lacks the key.
    virtual QString LookupValue(const QString& listName, const QString& key) = 0;
};

// Every service with its neutral default; an implementation overrides what it has.
class IAppServices
{
public:
    virtual ~IAppServices() = default;

    // The waiting window of exchanges and long imports; null: the work shows nothing.
    virtual IWaitingWindowHook* WaitingWindow() { return nullptr; }
    // The lookup behind the error and warning texts of answers; the default finds nothing.
    virtual ICodeListLookup& CodeListLookup();
    // Shows a message to the user; the default drops it.
    virtual void ShowMessage(const QString& /*text*/) {}
    // The practice form of the first start (newUser, practiceExists) → saved. Until the form exists the step
    // counts as saved.
    virtual bool OpenPractice(bool /*newUser*/, bool /*practiceExists*/) { return true; }
    // The update run that the installation check starts (automatic: true at start-up); the default runs nothing.
    virtual void RunAppUpdate(bool /*automatic*/) {}
};

// The caller keeps ownership; null restores the neutral defaults.
void SetAppServices(IAppServices* services);
// The installed services, or the neutral defaults.
IAppServices& AppServices();
