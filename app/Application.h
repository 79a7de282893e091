#pragma once

#include <QApplication>

// The application object: routes every error that escapes an event handler to the error window
// instead of ending the program.
class TZorvikApplication : public QApplication
{
public:
    TZorvikApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Shows an error that reached the top of the program.
void ShowUnhandledError(const QString& message);
