#pragma once

#include "accounts/UserSession.h"

// The process-wide services of one run of the program and the order in which they end.
//
// The services keep their process-wide access (GetInstance, Instance) and most of them start where the run first
// needs them; this object owns their end. RunApplication creates it once the program knows it is the only instance
// and destroys it after the main window has closed and the closing steps have run. Its members are declared so that
// a service relies only on those declared before it; C++ destroys members in reverse order, so each service ends
// while everything it relies on is still there. The shared database connection and the exchange communicator are
// released after this object, since every service here may still use them while it ends.
class TAppRuntime
{
public:
    // Starts error reporting at once: the report client and the crash handler. Outside server mode the crash reports
    // of earlier runs are offered once the main window shows.
    explicit TAppRuntime(bool serverMode);
    ~TAppRuntime();
    TAppRuntime(const TAppRuntime&) = delete;
    TAppRuntime& operator=(const TAppRuntime&) = delete;

    // The logged-in doctor of the run: the login and the main window are given it.
    TUserSession& Session() { return fSession; }

private:
    // Ends one service when destroyed; a service that never started is left as it is.
    class TServiceEnd
    {
    public:
        explicit TServiceEnd(void (*end)()) : fEnd(end) {}
        ~TServiceEnd() { fEnd(); }
        TServiceEnd(const TServiceEnd&) = delete;
        TServiceEnd& operator=(const TServiceEnd&) = delete;

    private:
        void (*fEnd)();
    };

    // The session of the logged-in doctor, from before the login to the very end: the run's services read it
    // (an error report names the practice) until the last of them has ended. Its end logs the doctor out.
    TUserSession fSession;
    // Error reports (the report client, the crash handler, the error window), from the first step to the last, so
    // that an error while another service ends is still handled. Reports still queued at the end are dropped; one
    // being sent gets a moment to finish.
    TServiceEnd fErrorReports;
    // The backup library's binding: its schedule runs before the login and once more at the end.
    TServiceEnd fBackupTool;
    // The sliding notification window: the server-mode notice and the messages notices.
    TServiceEnd fNotification;
    // The messages library, running after the login (stopped around a backup or a restore).
    TServiceEnd fMessages;
    // Keyboard switching, from the first field that switches layouts; its end puts back the layout the user had.
    TServiceEnd fKeyboard;
    // The integration server of server mode. The main window stops it when it closes; this covers a run that ends
    // before.
    TServiceEnd fServer;
};
