#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// Filora puts the files of an update into the application folder after the application has ended:
//
//     Filora PID "APPDIR/" "DOWNLOADDIR/" batch "EXE" "BACKUPDIR/" WAIT RESTART [OPTION...]
//
// Filora belongs to one installation: the one whose tools/Novaup folder it was started from (TFiloraSystem::
// installation). APPDIR must be that installation, DOWNLOADDIR its tools/Novaup/download/, BACKUPDIR its backup/ and
// EXE its pZorvik; any other folder or program is refused before anything is touched, so that a caller cannot make it
// move files elsewhere. Its log is always the installation's logs/Filora.log.
//
// It waits for the process PID to end (WAIT seconds; -1 = the default of two minutes), then moves every file of
// DOWNLOADDIR to the same relative path below APPDIR, first moving the file it replaces to the same relative path
// below BACKUPDIR (an older backup of that file is dropped). The whole replacement is all-or-nothing: when any move
// fails, every file moved so far goes back where it came from. After a success the download folder is removed and,
// when RESTART is "True", EXE is started again from APPDIR, with the OPTIONs that say how the application ran
// ("--unattended", "--assume-online", "--assume-offline"; any other is dropped), so that it runs on the same way.
//
// Refused before anything is moved: symbolic links and special files in the download folder, a target whose folder
// is reached through a link leaving the application folder, a target inside the download or backup folder, and a
// folder standing where a file goes (or a file where a folder goes).
//
// Not put into the program: the updater's working files — archives (*.rar, anywhere; the updater has unpacked them
// already) and the control files (*.inf) at the top of the download folder. A control file below it (the copy the
// updater keeps as tools/Novaup/Zorvik-P.inf) is the application's record of what was installed and goes in.
//
// Every step and failure is written to logs/Filora.log of the installation.

enum TFiloraExit : int
{
    fe_Ok = 0,
    fe_Usage = 1,          // too few arguments, a bad process identifier, mode other than batch, no APPDIR
    fe_StillRunning = 2,   // the process did not end within the wait
    fe_Refused = 3,        // the download folder holds something refused above; nothing was moved
    fe_Replace = 4,        // a file could not be moved into place; everything was put back
    fe_RollbackFailed = 5, // ... and some files could not be put back (each is named in the log)
    fe_Restart = 6,        // the files are in place, but EXE could not be started
    fe_Foreign = 7         // the arguments name another installation or program than Filora's own; nothing was done
};

// What the tool needs of the system; tests replace single members. Empty members keep the defaults.
struct TFiloraSystem
{
    // Moves a file (rename; across file systems a copy that keeps the permissions, then a delete).
    std::function<bool(const QString& from, const QString& to)> move;
    std::function<bool(qint64 pid)> processAlive;
    std::function<bool(const QString& executable, const QStringList& arguments, const QString& workingDir)> start;
    int defaultWaitSeconds = 120;
    // The installation Filora belongs to (ToolInstallation of its own start, common/ToolLocation.h); empty when that
    // could not be told, and then everything is refused.
    QString installation;
};

// Runs the tool with its arguments (without the program name); answers the exit code. Never throws.
int RunFilora(const QStringList& arguments, const TFiloraSystem& system = {});
