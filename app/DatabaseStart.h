#pragma once

// The database files around the installation check of a start: a restore that a crash interrupted is settled before
// it, a missing database with signs of an earlier one is explained and a restore offered, and afterwards the working
// folders of interrupted backups and restores go and private files are narrowed to their modes.

// Finishes or undoes a restore that a crash interrupted; the user is told which (unattended: standard error).
void SettleInterruptedRestore();

// The installation check (db/InstallationCheck.h). Where it refuses to create a database because an earlier one left
// signs, the user reads why and may restore the newest backup (the backup library's restore window), put a kept copy
// back, or ask for a new, empty database; nothing is created unasked. False when the start must end without a
// database: the user declined, or nobody was there to ask (unattended; logged in logs/Database.log).
bool CheckInstallationKeepingData();

// Working folders of interrupted backups and restores removed; logs, traces, crash reports, backups and the database
// narrowed to their private modes (common/PrivateFiles.h).
void TidyDatabaseFiles();

// The exit code of a start that ended because the database is missing (nothing was created).
constexpr int kExitDatabaseMissing = 4;
