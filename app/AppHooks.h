#pragma once

#include "common/AppServices.h"

class TUserSession;

// The application as the logic libraries see it: its waiting window for every exchange and long import, its
// message box and the code-list registry behind the error texts; installing it installs the dosage text of
// prescriptions as well. Needs the QApplication.
class TApplicationServices : public IAppServices
{
public:
    IWaitingWindowHook* WaitingWindow() override;
    ICodeListLookup& CodeListLookup() override;
    void ShowMessage(const QString& text) override;
    // The practice form (ui/PracticeForm.h) over the session served; a new user's account is made by the user-name
    // and password window. Without a session nothing opens (false).
    bool OpenPractice(bool newUser, bool practiceExists) override;
    // The update run of services/AppUpdate.h; the automatic one of an unattended start (ui/Interaction.h: server
    // mode starts so too) is postponed (PostponeAppUpdate).
    void RunAppUpdate(bool automatic) override;

    // The session whose doctor the practice form edits; the application's runtime serves its own while it lives.
    void ServeSession(TUserSession* session) { fSession = session; }

private:
    TUserSession* fSession = nullptr;
};

// Installs the application's services; called once at start, after the QApplication exists.
void InstallApplicationServices();

// Serves `session` (null: none) to the installed application services.
void ServeApplicationSession(TUserSession* session);

// Restores the neutral services and closes the waiting window (before the application objects go).
void RemoveApplicationServices();
