#pragma once

#include <QFileDevice>
#include <QString>
#include <QStringList>

// Files that hold patients' data or secrets (logs, traces, crash reports, backups, databases) are readable by their
// owner only. A practice that shares an installation among the users of one group marks its folders group-shared
// (the set-group-ID bit, so that new files take the folder's group); files there may be read by that group too, and
// a database written by it. Modes are set explicitly, whatever the process's umask.

enum class TPrivateKind
{
    Record,   // logs, traces, reports, backups: written by their owner, read by the group of a shared folder
    Database, // read and written by the group of a shared folder (every user of the practice works on it)
};

// True when `folder` carries the set-group-ID bit.
bool IsGroupSharedFolder(const QString& folder);

// The mode a private file gets in its folder: owner read/write; plus group read in a shared folder (and group write
// for a database). Only the Owner and Group flags are used.
QFileDevice::Permissions PrivateMode(const QString& file, TPrivateKind kind = TPrivateKind::Record);

// Sets exactly the private mode on a file the program has just created. False when it could not be set.
bool SetPrivateMode(const QString& file, TPrivateKind kind = TPrivateKind::Record);

// Narrows an existing file to its private mode: bits beyond it are removed, none are added (a file its owner made
// read-only stays so). A missing file, a link or a folder is left alone. False when the mode could not be changed.
bool MakePrivate(const QString& file, TPrivateKind kind = TPrivateKind::Record);

// MakePrivate for every file below `folder` (recursively, links not followed) whose name matches one of
// `patterns` (every file when empty). Answers how many files were narrowed.
int MakePrivateBelow(const QString& folder, const QStringList& patterns = {}, TPrivateKind kind = TPrivateKind::Record);
