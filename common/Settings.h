#pragma once

#include <QString>

// The settings file "pSettings.ini" of the application folder.

QString SettingsFilePath();

// The value of section/key; defaultValue when the key is missing or not a number; 0 when the file does not exist.
int ReadKeyInt(const QString& section, const QString& key, int defaultValue);
// Writes the value when the file exists; does nothing otherwise.
void WriteKeyInt(const QString& section, const QString& key, int value);
// Text values (endpoints, locations); defaultValue when the key or the file is missing.
QString ReadKeyString(const QString& section, const QString& key, const QString& defaultValue = {});

// The trace flag as the settings file gives it now: debug/trace > 0 when the file exists; when it does
// not, false, and the file is created with [debug] trace=0.
bool DetermineTraceFlag();
// Fixes the trace flag for the life of the process with DetermineTraceFlag. Runs once at start; later calls
// do nothing.
void CheckTracking();
// The trace flag (also the switch to the national system's test environment). False before CheckTracking.
bool TraceMessages();
bool GetTestEnvironment();
