/*
 * Prepares application folders for start-up tests. One path gives an environment and command line
 * for running the built program as a child process. Others turn the current process into an
 * installation through the installation check. Others write and read small Firebird databases that
 * carry a marker row and optional version rows. The in-process helpers set environment variables
 * of this process, and these remain set after they return.
 */
#include "AppFolder.h"

#include "common/Connectivity.h"
#include "db/FBDatabase.h"
#include "db/InstallationCheck.h"

#include <QDir>
#include <QFileInfo>

namespace apptest {

void InstallTools(const testsupport::ScopedAppDir& app)
{
    const QString error = testsupport::InstallSchemaTools(app.Path());
    // An ASSERT in a void helper only returns from the helper, so callers need
    // ASSERT_NO_FATAL_FAILURE to stop the test.
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
}

void StartUnattended(QProcess& process, const testsupport::ScopedAppDir& app, const QStringList& args)
{
    process.setProcessEnvironment(ProgramEnvironment(app));
    // The program comes from the build folder. The connectivity option defaults to off-line, and
    // the caller's arguments follow the fixed options.
    process.start(testsupport::BuildAppDir() + QStringLiteral("/pZorvik"),
                  QStringList{QStringLiteral("--unattended"), ConnectivityOption()} + args);
    ASSERT_TRUE(process.waitForStarted(10000));
    // Two answers go on standard input. Closing the write channel gives the program end-of-input,
    // so it cannot wait for a third answer.
    process.write("doctor\nsecret\n");
    process.closeWriteChannel();
}

QProcessEnvironment ProgramEnvironment(const testsupport::ScopedAppDir& app)
{
    const QString run = app.File(QStringLiteral("run"));
    QDir().mkpath(run);
    // The XDG base directory rules expect a runtime folder that only its owner can use.
    QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Starts from this process's environment so that everything else, such as PATH, is inherited
    // unchanged.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZORVIK_APP_DIR"), app.Path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), run);
    env.insert(QStringLiteral("XDG_CONFIG_DIRS"), app.File(QStringLiteral("config/machine")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), app.File(QStringLiteral("config/user")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

QString ConnectivityOption(bool online)
{
    return online ? QStringLiteral("--assume-online") : QStringLiteral("--assume-offline");
}

void CreateInstallation(const testsupport::ScopedAppDir& app)
{
    // The configuration folders must be in this process's environment before the installation
    // check runs.
    qputenv("XDG_CONFIG_DIRS", app.File(QStringLiteral("config/machine")).toUtf8());
    qputenv("XDG_CONFIG_HOME", app.File(QStringLiteral("config/user")).toUtf8());
    InstallTools(app);
    CheckForSetupInstallation();
}

QString CreateScratchInstallation(const QString& dir)
{
    qputenv("ZORVIK_APP_DIR", dir.toUtf8());
    SetAssumedOnline(false);
    qputenv("XDG_CONFIG_DIRS", (dir + QStringLiteral("/config/machine")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (dir + QStringLiteral("/config/user")).toUtf8());
    // An existing FIREBIRD_LOCK is kept. Only an unset or empty one is pointed into the folder.
    if (qEnvironmentVariableIsEmpty("FIREBIRD_LOCK"))
        qputenv("FIREBIRD_LOCK", (dir + QStringLiteral("/fblock")).toUtf8());
    const QString installError = testsupport::InstallSchemaTools(dir);
    if (!installError.isEmpty())
        return installError;
    QFile ini(dir + QStringLiteral("/pSettings.ini"));
    // A failure to open or write the file answers its name instead of continuing.
    if (!ini.open(QIODevice::WriteOnly) || ini.write("[debug]\ntrace=0\n") < 0)
        return QStringLiteral("cannot write %1").arg(ini.fileName());
    ini.close();
    // An exception from the installation check becomes the answered text, so an empty answer
    // always means every step succeeded.
    try {
        CheckForSetupInstallation();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

void MakeDatabase(const QString& file, bool withIni, const QString& programName, const QString& version,
                  const QString& marker)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    TFBConnectParams params = DefaultConnectParams();
    params.Database = file;
    TFBDatabase::Create(params);
    auto db = TFBDatabase::Attach(params);
    db->ExecuteImmediate(QStringLiteral("CREATE TABLE MARKER (NAME VARCHAR(20))"));
    if (withIni)
        db->ExecuteImmediate(QStringLiteral(
            "CREATE TABLE INI (INI_SECTION VARCHAR(100), INI_KEY VARCHAR(100), INI_VALUE VARCHAR(1000))"));
    // Commits the new tables before the inserts into them are prepared.
    db->CommitRetaining();
    auto insert = db->Prepare(QStringLiteral("INSERT INTO MARKER (NAME) VALUES (?)"));
    insert->SetParam(0, marker);
    insert->Execute();
    if (withIni) {
        // One prepared statement serves both rows; its parameters are rebound before each Execute.
        auto row = db->Prepare(QStringLiteral("INSERT INTO INI VALUES ('Version', ?, ?)"));
        // A null programName leaves out the ProgramName row, while an empty but non-null name
        // writes an empty value.
        if (!programName.isNull()) {
            row->SetParam(0, QStringLiteral("ProgramName"));
            row->SetParam(1, programName);
            row->Execute();
        }
        row->SetParam(0, QStringLiteral("ProgramVersion"));
        row->SetParam(1, version);
        row->Execute();
    }
    db->Commit();
}

QString ReadMarker(const QString& file)
{
    TFBConnectParams params = DefaultConnectParams();
    params.Database = file;
    auto db = TFBDatabase::Attach(params);
    auto q = db->Prepare(QStringLiteral("SELECT NAME FROM MARKER"));
    q->Execute();
    // Only the first row is read.
    return q->Eof() ? QString() : q->Value(0).toString();
}

} // namespace apptest
