#pragma once

// An application folder for tests of the start-up: the database tool and the creation script of the build,
// and a database with a recorded version made on demand.

#include "TestSupport.h"
#include "db/FBDatabase.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace apptest {

// The build's schema tool and database script in the folder (testsupport::InstallSchemaTools), asserted.
void InstallTools(const testsupport::ScopedAppDir& app);

// Makes `app` a working installation: configuration folders of its own (the installation registration), the schema
// tool, and the database created by the installation check, attached as the shared connection. Asserted.
void CreateInstallation(const testsupport::ScopedAppDir& app);

// For programs outside the tests (benchmarks): makes the folder `dir` the application folder of this process
// (ZORVIK_APP_DIR, configuration folders and a Firebird lock folder of its own; off-line in-process) and a working
// installation with its database, attached as the shared connection. Answers what went wrong, empty on success.
QString CreateScratchInstallation(const QString& dir);

// The environment in which a test starts the built program on `app`: its application folder, a runtime folder of
// its own (the single-instance lock; created, owner only), its own configuration folders, offscreen windows.
QProcessEnvironment ProgramEnvironment(const testsupport::ScopedAppDir& app);
// The program's command-line option that makes it on-line or off-line whatever the machine's state.
QString ConnectivityOption(bool online = false);

// Starts the built program on `app` unattended and off-line with `args`, writes the user's answers ("doctor",
// "secret") and closes its input. Asserted started.
void StartUnattended(QProcess& process, const testsupport::ScopedAppDir& app, const QStringList& args);

// Creates a database file with an INI table holding the given rows of section 'Version'
// (no table at all when withIni is false) and a table MARKER with one row naming `marker`.
void MakeDatabase(const QString& file, bool withIni, const QString& programName, const QString& version,
                  const QString& marker = QStringLiteral("live"));

// The name in MARKER, empty when the table has no row.
QString ReadMarker(const QString& file);

} // namespace apptest
