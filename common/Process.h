#pragma once

#include <QString>

// How a started program's window is shown. Kept for the callers' sake: on this platform the programs we
// start are console tools or bring their own windows, so the mode is passed on and not acted upon.
enum class TShowMode
{
    sm_Hide,
    sm_ShowNormal,
};

// Starts the command line as a new process and waits, without a time limit, for it to end.
// The command line is split like a shell would split it (double quotes group, "" is an empty argument).
// Answers the exit code; -1 when the process cannot be created or does not end normally.
int ExecuteAndWait(const QString& commandLine, TShowMode showMode);

// Starts the program with the parameters (split like a command line) and does not wait.
// Throws EOSError when the program cannot be started.
void ExecuteNoWait(const QString& program, const QString& parameters, TShowMode showMode);

// Puts double quotes around a path when it holds a blank, so it survives the command-line split.
QString QuoteIfNeeded(const QString& path);
