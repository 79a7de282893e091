#pragma once

// Where the program finds what it ships and where it keeps what it writes, in both installation modes.
//
// A portable folder (the build's build/app/, a folder copied to a stick) keeps everything inside itself: every path
// below is a path of the application folder (common/AppPath.h), as it always was.
//
// A packaged installation (the Debian package: the program below /opt/zorvik-p/, not writable by its users) is marked
// by the file kPackagedMarker in the application folder; only the package installs it. It keeps per user:
//   settings     $XDG_CONFIG_HOME/zorvik-p/   pSettings.ini and the signing library's Settings.ini, each first copied
//                                             from the shipped one of the application folder
//   data         $XDG_DATA_HOME/zorvik-p/     the database (data/), its backups (data/backups/), crash reports (crash/)
//   logs         $XDG_STATE_HOME/zorvik-p/logs/
//   code lists   $XDG_CACHE_HOME/zorvik-p/Nomenclature/
// An unset or relative XDG variable means its default below $HOME (.config, .local/share, .local/state, .cache).
//
// Folders end with '/'. Every function reads the environment on each call (tests move the application folder).

#include <QString>

enum class TInstallMode
{
    Portable,
    Packaged
};

inline constexpr char kPackagedMarker[] = "packaged-installation";

// The mode of the installation in `appDir` (an application folder, with or without the final '/').
TInstallMode InstallModeOf(const QString& appDir);
// The mode of the running program's installation (GetRealAppPath()).
TInstallMode InstallMode();
bool IsPackaged();

// pSettings.ini of the running installation.
QString SettingsFile();
// The signing library's Settings.ini and trace log, given the library's folder (system/ of the application folder):
// beside the library in a portable folder.
QString LibrarySettingsFile(const QString& libraryDir);
QString LibraryTraceLog(const QString& libraryDir);

// The folder that relative data paths of the settings ([database] location, [pArkivo] folder) are relative to.
QString DataFolder();
// DataFolder() + relative; an absolute path stays as it is. Backslashes become '/'.
QString DataFile(const QString& relative);

// The log folder and a log file in it; LogFolderOf for the installation in `appDir`.
QString LogFolder();
QString LogFile(const QString& name);
QString LogFolderOf(const QString& appDir);

// The folder of crash reports.
QString CrashFolder();

// The folder of the cached code lists.
QString CodeListCacheFolder();

// Creates the per-user folders of a packaged installation (owner-only) and copies the shipped settings files that
// the user has not got yet; does nothing in a portable folder. False when a folder or a copy could not be made.
bool PrepareUserFolders();
