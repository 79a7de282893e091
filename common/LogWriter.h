#pragma once

#include <QString>

// The one log writer of the system: appends text as UTF-8 (no byte-order mark) to the end of a file,
// creating the file and its folder when they are missing. Nothing is added around the text. The file is private
// (common/PrivateFiles.h): created so whatever the umask, and narrowed when an older one is wider.
// Safe to call from any thread; writes to one file never interleave.
// Throws EOSError when the folder or the file cannot be created or written.
void AppendToLog(const QString& filePath, const QString& text);

// The same, for logs kept as a record for support: a log that cannot be written must not change the outcome of
// the work being logged. Answers whether the text was written.
bool TryAppendToLog(const QString& filePath, const QString& text);

// The pieces of the block that the exchange, prescription and library logs share: the opening "* time : " with
// the local date and time and a line of 43 hyphens, the hyphen line itself, and the closing hyphens with an
// empty line. Lines end with CR LF.
QString LogBlockOpening();
QString LogBlockRule();
QString LogBlockClosing();
