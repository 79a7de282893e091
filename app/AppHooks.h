#pragma once

#include "common/AppServices.h"

// The application as the logic libraries see it: its waiting window for every exchange and long import, its
// message box and the code-list registry behind the error texts; installing it installs the dosage text of
// prescriptions as well. Needs the QApplication.
class TApplicationServices : public IAppServices
{
public:
    IWaitingWindowHook* WaitingWindow() override;
    ICodeListLookup& CodeListLookup() override;
    void ShowMessage(const QString& text) override;
    // The practice form (ui/PracticeForm.h); a new user's account is made by the user-name and password window.
    bool OpenPractice(bool newUser, bool practiceExists) override;
    // The update run of services/AppUpdate.h.
    void RunAppUpdate(bool automatic) override;
};

// Installs the application's services; called once at start, after the QApplication exists.
void InstallApplicationServices();

// Restores the neutral services and closes the waiting window (before the application objects go).
void RemoveApplicationServices();
