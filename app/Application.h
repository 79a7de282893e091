#pragma once

#include <QApplication>

// The application object: routes every error that escapes an event handler to the error window
// instead of ending the program.
class TZorvikApplication : public QApplication
{
    Q_OBJECT

public:
    TZorvikApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Hands an error known only by its text to the application-wide error handler (ui/ExceptionForm.h).
void ShowUnhandledError(const QString& message);

// Ending the program on SIGTERM, SIGINT and SIGHUP (kill, Ctrl+C, the end of the desktop session).
//
// PrepareTerminationSignals runs first in main, before any thread exists: it blocks the three signals in the
// process mask that every later thread inherits (so no library's own handler, the database client's included,
// ever sees them) and starts one thread that waits for them. On a signal that thread raises the termination flag,
// tells the user-interface thread through a pipe read by a QSocketNotifier, and interrupts a blocking read of the
// user-interface thread (an unattended login waiting on its standard input). Should the program still run after
// a bound, it ends the process itself with 128 + the signal's number.
//
// WatchTerminationSignals (after the application object exists) connects the pipe: every open dialog is rejected,
// every other window closed, a running exchange abandoned and the event loops left; the start-up sequence then
// skips its remaining steps and runs its closing steps.
void PrepareTerminationSignals();
void WatchTerminationSignals();
bool TerminationRequested();
