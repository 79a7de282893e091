/*
 * pArkivo — the backup library of Zorvik-P (system/libpArkivo.so).
 *
 * Backs up the application's Firebird database with the engine's own backup service, packs the backup into a
 * zstd-compressed tar archive with a manifest (program version, on-disk structure version, SHA-256 of the
 * backup) and restores such an archive. It runs an automatic scheme when the program starts and ends and
 * brings its own backup, restore and settings windows.
 *
 * Conventions of every function
 * -----------------------------
 * - Plain C calling convention. Texts are zero-terminated UTF-8; NULL is taken as the empty text. The library
 *   returns no texts.
 * - Call from the application's GUI thread (the one that owns the QApplication). The work runs on the calling
 *   thread; the progress callback and the notification callback are called on that thread, and the progress
 *   callback is expected to keep the user interface alive (process pending events).
 * - Failures never escape as C++ exceptions. Windows report them to the user in Bulgarian; functions without
 *   a window answer false and append the reason to logs/pArkivo.log of the application folder.
 * - The database must not be attached by anyone else while a backup or restore runs: the embedded engine
 *   locks the file to one process, and a restore replaces the file.
 * - Passwords are passed on to the engine only; they are never written to a log, a file or the screen.
 *
 * Settings: section [pArkivo] of the application's pSettings.ini:
 *     enabled=1              the automatic scheme at program start and end
 *     folder=data/backups    the backup folder (relative to the application folder unless absolute)
 *     daily=7                how many daily backups are kept (one per day)
 *     weekly=4               how many weekly backups are kept (one per ISO week)
 */
#ifndef ZORVIK_PARKIVO_H
#define ZORVIK_PARKIVO_H

#if defined(PARKIVO_BUILDING_LIBRARY)
#define PARKIVO_API __attribute__((visibility("default")))
#else
#define PARKIVO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The window a caller asks GetForm for (TFormTypes). */
enum
{
    PARKIVO_FT_SETTING = 0,
    PARKIVO_FT_BACKUP = 1,
    PARKIVO_FT_RESTORE = 2
};

/* The kind of work a progress report belongs to (TBRMode). */
enum
{
    PARKIVO_MD_BACKUP = 0,
    PARKIVO_MD_RESTORE = 1
};

/* The notification the library sends to the progress pop-up; its parameter is 1 when a backup starts (show the
   pop-up) and 0 when it ended (release the database, let the pop-up go). */
#define PARKIVO_WM_NOTIFY 0x0A5D

/* Progress: p in percent (0..100), fn the file being worked on (may be empty), md one of PARKIVO_MD_*. */
typedef void (*TUpdateProgress)(double p, const char* fn, int md);

/* Delivers a notification (msg = PARKIVO_WM_NOTIFY) with its parameter to the pop-up `handle` given to Start. */
typedef void (*TPostNotification)(void* handle, unsigned msg, int param);

/* A window of the library, as a QObject* of a QWidget: owned by `parent` (a QObject* of a QWidget) when one is
   given, otherwise by the caller, who deletes it. NULL for an unknown type, a parent that is no widget, or when
   no QApplication exists. path, user and password name the database the window works on; an empty path means
   the application's configured database. */
PARKIVO_API void* GetForm(int formType, void* parent, const char* path, const char* user, const char* password);

/* Runs the automatic scheme: before the program runs (startBeforeApp != 0) a daily backup is made when the day
   has none yet; after the program ran the day's backup is made (replacing an earlier one of the same day).
   A weekly backup is kept for each ISO week. Older backups beyond the configured counts are deleted. When a
   backup is made, the pop-up `handle` is notified through `post` with 1 before and 0 after it (both may be
   NULL); progress goes to `progress` (may be NULL). Nothing is shown when the scheme is off or has nothing to do. */
PARKIVO_API void Start(void* handle, unsigned char startBeforeApp, const char* path, const char* user,
                       const char* password, TUpdateProgress progress, TPostNotification post);

/* Forgets the callbacks of a running scheme: nothing more is reported to the caller. */
PARKIVO_API void Stop(void);

/* A full backup of the database into the backup folder, outside the daily and weekly sets; nonzero on success. */
PARKIVO_API unsigned char MakeBackup(const char* path, const char* user, const char* password);

/* Shows the settings window modally. */
PARKIVO_API void OpenSettings(const char* path, const char* user, const char* password);

/* Shows the restore window (the list of backups) modally. */
PARKIVO_API void OpenBackupRestoreView(const char* path, const char* user, const char* password);

#ifdef __cplusplus
}
#endif

#endif
