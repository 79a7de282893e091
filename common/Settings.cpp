/*
 * Reads and writes values of the application's settings file, opening it afresh on each call. It
 * also holds a process-wide trace flag that CheckTracking fixes once and that TraceMessages and
 * GetTestEnvironment only read.
 */
#include "Settings.h"

#include "AppPath.h"
#include "Errors.h"
#include "IniFile.h"
#include "common/InstallPaths.h"

#include <QFileInfo>
#include <atomic>

namespace {
std::atomic<bool> gTrackingChecked{false};
std::atomic<bool> gTrace{false};
} // namespace

QString SettingsFilePath()
{
    return SettingsFile();
}

int ReadKeyInt(const QString& section, const QString& key, int defaultValue)
{
    const TIniFile ini(SettingsFilePath());
    if (!ini.Existed())
        return 0;
    return ini.ReadInteger(section, key, defaultValue);
}

void WriteKeyInt(const QString& section, const QString& key, int value)
{
    TIniFile ini(SettingsFilePath());
    // Writing to a missing file is skipped, so only DetermineTraceFlag ever creates the file.
    if (!ini.Existed())
        return;
    ini.WriteInteger(section, key, value);
    ini.UpdateFile();
}

QString ReadKeyString(const QString& section, const QString& key, const QString& defaultValue)
{
    return TIniFile(SettingsFilePath()).ReadString(section, key, defaultValue);
}

bool DetermineTraceFlag()
{
    TIniFile ini(SettingsFilePath());
    if (ini.Existed())
        return ini.ReadInteger(QStringLiteral("debug"), QStringLiteral("trace"), 0) > 0;
    // Until UpdateFile runs, the default lives only in memory; if saving fails the answer is still
    // false.
    ini.WriteInteger(QStringLiteral("debug"), QStringLiteral("trace"), 0);
    try {
        ini.UpdateFile();
    } catch (const EOSError&) {
        // A read-only application folder: the program runs without a settings file (ReadKeyInt answers 0).
    }
    return false;
}

void CheckTracking()
{
    // exchange lets only the first caller read the file; every later call returns at once.
    if (!gTrackingChecked.exchange(true))
        gTrace = DetermineTraceFlag();
}

bool TraceMessages()
{
    return gTrace;
}

bool GetTestEnvironment()
{
    return gTrace;
}
