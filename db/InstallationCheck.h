#pragma once

// The check every start runs before any window opens: registers the installation path, and decides from
// the database files present and the version recorded in the database whether to create a new database,
// put a shipped replacement in place, or start the application's update run (common/AppServices.h) that brings
// the schema up to the program's version. Never shows a message itself; database errors are logged and raised.
// A missing database is created only where nothing tells of an earlier one (db/DatabaseFiles.h,
// FindEarlierDatabase); otherwise nothing is created and EDatabaseMissing is raised. A database found or made is
// recorded in the settings.
void CheckForSetupInstallation();

// Creates a new, empty database (private, common/PrivateFiles.h) with the schema: what the check does for a place
// that never had a database, and what a user may ask for explicitly where the check refused.
void CreateDatabaseAnew();

// Runs the database tool with the creation script on the (new, empty) database, when the script exists.
void ExecuteDataBaseScript();
