#pragma once

#include <QString>

// The application folder: the folder of the running executable, ending in '/'.
// ZORVIK_APP_DIR in the environment overrides it (tests and packaging use it); it is read on every call.
QString GetRealAppPath();

// The full file name of the running executable.
QString ExecutableFilePath();

// GetRealAppPath() + relative, with any backslashes of the relative path turned into '/'.
QString AppFile(const QString& relative);
