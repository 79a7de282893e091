#pragma once

// What the library knows about its surroundings: its own folder, the settings read once from Settings.ini
// beside it, and the trace log traceMavu.log beside it.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace mavu {

// The folder of the loaded library (found through dladdr, not the calling program's folder), ending in '/'.
QString LibraryDir();
// Tests that link the library's code statically point the library folder elsewhere; empty restores dladdr.
void SetLibraryDirForTests(const QString& dir);

struct TMavuSettings
{
    int trace = 0;                          // [debug] trace
    int timeout = 60;                       // [debug] timeout, seconds
    QString authHost, authHostTest;         // [endpoints] national authentication service
    QString fundAuthHost, fundAuthHostTest; // [endpoints] fund authentication service
    QString nationalNamespace;              // [endpoints] namespace
    QString fundNamespace;                  // [endpoints] fundNamespace
    QString caFile;                         // [tls] caFile, absolute (relative names are taken from the library folder)
    QStringList pkcs11Modules;              // [pkcs11] modules: PKCS#11 libraries, separated by ';'
    bool p11kitModules = true;              // [pkcs11] p11kit (0/1): also the modules p11-kit registers

    bool Tracing() const { return trace > 0; }
};

// Read once, at the first call; later changes of the file are not seen (the library reads it when loaded).
const TMavuSettings& Settings();
// Tests of the library's code read the file again.
void ReloadSettingsForTests();

// Appends one record to traceMavu.log; a log that cannot be written is skipped (the call must still answer).
// Access tokens in data are masked.
void WriteTrace(const QString& uri, const QString& func, const QString& type, const QString& data);

// Replaces the values of accessToken / refreshToken (XML value attributes, JSON members) and of bearer
// authorisation texts by their first 8 characters and "…".
QString MaskTokens(const QString& text);

} // namespace mavu
