#pragma once

#include <QStringList>

// The program's life from the first to the last step: formats, single-instance guard, installation check,
// code lists, login or server mode, the main window and its loop, then the closing steps.
// Answers the process exit code.
int RunApplication(int argc, char** argv);

// Server mode is asked for by a first argument of exactly "D" (arguments as QCoreApplication gives them,
// the program itself first).
bool IsServerModeArgument(const QStringList& arguments);
