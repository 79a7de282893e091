#pragma once

// The check every start runs before any window opens: registers the installation path, and decides from
// the database files present and the version recorded in the database whether to create a new database,
// put a shipped replacement in place, or start the application's update run (common/AppServices.h) that brings
// the schema up to the program's version. Never shows a message itself; database errors are logged and raised.
void CheckForSetupInstallation();

// Runs the database tool with the creation script on the (new, empty) database, when the script exists.
void ExecuteDataBaseScript();
