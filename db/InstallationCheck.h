#pragma once

#include <functional>

// The check every start runs before any window opens: registers the installation path, and decides from
// the database files present and the version recorded in the database whether to create a new database,
// put a shipped replacement in place, or run the update that brings the schema up to the program's
// version. Never shows a message itself; database errors are logged and raised.
void CheckForSetupInstallation();

// Runs the database tool with the creation script on the (new, empty) database, when the script exists.
void ExecuteDataBaseScript();

// The update run that the check starts (its argument: automatic, true at start-up). The application wires
// in the real update run; until then nothing happens.
using TAppUpdateRunner = std::function<void(bool automatic)>;
void SetAppUpdateRunner(TAppUpdateRunner runner);
