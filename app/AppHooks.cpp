/*
 * Connects the application's windows to the service interfaces the logic libraries call: a
 * waiting-form hook, a dosage-text renderer and TApplicationServices, each a function-local static
 * made on first use. InstallApplicationServices registers the services object and the renderer.
 * ServeApplicationSession gives the services the session that OpenPractice works on.
 * RemoveApplicationServices unregisters both and frees any waiting form still shown.
 */
#include "app/AppHooks.h"

#include "app/ChangeLogin.h"
#include "common/InstallPaths.h"
#include "nomenclatures/DosageParser.h"
#include "nomenclatures/Nomenclatures.h"
#include "services/AppUpdate.h"
#include "ui/Interaction.h"
#include "ui/MessageBox.h"
#include "ui/PracticeForm.h"
#include "ui/WaitingForm.h"

#include <QApplication>
#include <QLabel>

namespace {

// The application's own waiting form. After each change the window is repainted at once: the work that
// changes it runs on this thread.
class TApplicationWaitingHook : public IWaitingWindowHook
{
public:
    // A form still shown when the static hook is destroyed at process end is freed here.
    ~TApplicationWaitingHook() override { HideWaiting(); }
    void ShowWaiting(const QString& text, const QString& picturePath) override
    {
        // Frees the previous form first, so the hook holds at most one waiting form and a second
        // ShowWaiting replaces the first.
        HideWaiting();
        fForm = GetWaitingForm(text, picturePath);
        fForm->show();
        Repaint();
    }
    void HideWaiting() override
    {
        if (fForm)
            FreeWaitingForm(fForm);
        fForm = nullptr;
    }
    void SetWaitingCaption(const QString& caption) override
    {
        // Caption and text changes with no form shown are dropped, not queued for the next form.
        if (!fForm)
            return;
        fForm->setWindowTitle(caption);
        Repaint();
    }
    void SetWaitingText(const QString& text) override
    {
        if (!fForm)
            return;
        fForm->TextLabel()->setText(text);
        fForm->TextLabel()->adjustSize();
        Repaint();
    }

private:
    // Pending events, paints included, are handled, but user input stays queued, so a click cannot
    // start other work while this runs.
    static void Repaint() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

    TWaitingForm* fForm = nullptr;
};

TApplicationWaitingHook& WaitingHook()
{
    static TApplicationWaitingHook hook;
    return hook;
}

// The dosage sentences of the one parser, whenever that is made.
class TDosageTexts : public IDosageRenderer
{
public:
    QString Render(const TDosageInstruction& dosage, TMavuNS kind) override
    {
        return TMAVUDosageParser::DosageParser(dosage, kind);
    }
    QString RenderPrinted(const TDosageInstruction& dosage, TMavuNS kind) override
    {
        return TMAVUDosageParser::DosageParser(dosage, kind, TMAVUDosageParser::TNumbers::Printed);
    }
};

TDosageTexts& DosageTexts()
{
    static TDosageTexts texts;
    return texts;
}

TApplicationServices& Services()
{
    static TApplicationServices services;
    return services;
}

} // namespace

IWaitingWindowHook* TApplicationServices::WaitingWindow()
{
    return &WaitingHook();
}

ICodeListLookup& TApplicationServices::CodeListLookup()
{
    return RegistryCodeListLookup();
}

void TApplicationServices::ShowMessage(const QString& text)
{
    TMessageBox::Warning(QApplication::activeWindow(), text);
}

bool TApplicationServices::OpenPractice(bool newUser, bool practiceExists)
{
    // Before the runtime serves its session, or after it has withdrawn it, the practice form is
    // not opened.
    if (!fSession)
        return false;
    // The callback is how the practice form creates a new user's account: it opens the user-name
    // and password window over the active window.
    return TPractice::OpenPractice(
        *fSession, newUser, practiceExists,
        [](TUserInfo& account) { return TChangeLogin::ChangePass(account, QApplication::activeWindow()); },
        QApplication::activeWindow());
}

void TApplicationServices::RunAppUpdate(bool automatic)
{
    // The start's own update waits for a person at the updater's windows; a start nobody watches puts it off. A
    // packaged installation's upgrade runs no updater and needs nobody.
    if (automatic && IsUnattended() && !IsPackaged()) {
        // Only an automatic update of an unattended, non-packaged start is put off; a requested
        // update always runs.
        PostponeAppUpdate();
        return;
    }
    DoRunAppUpdate(automatic);
}

void InstallApplicationServices()
{
    SetAppServices(&Services());
    SetDosageRenderer(&DosageTexts());
}

void ServeApplicationSession(TUserSession* session)
{
    Services().ServeSession(session);
}

void RemoveApplicationServices()
{
    // The hook itself lives on as a static; only its form is freed here.
    SetDosageRenderer(nullptr);
    SetAppServices(nullptr);
    WaitingHook().HideWaiting();
}
