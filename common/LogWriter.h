#pragma once

#include <QString>

// The one log writer of the system: appends text as UTF-8 (no byte-order mark) to the end of a file,
// creating the file and its folder when they are missing. Nothing is added around the text.
// Safe to call from any thread; writes to one file never interleave.
// Throws EOSError when the folder or the file cannot be created or written.
void AppendToLog(const QString& filePath, const QString& text);

