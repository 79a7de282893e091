#include "InstallationCheck.h"

#include "common/AppPath.h"
#include "common/AppServices.h"
#include "common/AppVersion.h"
#include "common/InstallPaths.h"
#include "common/PrivateFiles.h"
#include "common/Process.h"
#include "common/Registry.h"
#include "db/DatabaseFiles.h"
#include "db/FBConnection.h"
#include "db/FBDatabase.h"
#include "db/Sql.h"

#include <QFile>
#include <QFileInfo>

namespace {

const QString kProgramName = QStringLiteral("Zorvik-P");

QString ReplacementFile()
{
    return DataFile(QStringLiteral("data/ZORVIK_P_NEW.FDB"));
}

bool VersionTableExists()
{
    const QVariant v = ReadQueryValue(QStringLiteral("SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = :NAME "),
                                      TParamList{{QStringLiteral("NAME"), QStringLiteral("INI")}}, false);
    return v.toInt() > 0;
}

QString ReadVersionValue(const QString& key)
{
    const QVariant v = ReadQueryValue(
        QStringLiteral("SELECT FIRST(1) INI_VALUE FROM INI WHERE INI_SECTION ='Version' AND INI_KEY = :KEY;"),
        TParamList{{QStringLiteral("KEY"), key}}, false);
    return v.isNull() ? QString() : v.toString();
}

// The version recorded in a database of this program; nullopt for a database without the version table
// or of another program.
std::optional<TAppVersion> RecordedVersion()
{
    if (!VersionTableExists())
        return std::nullopt;
    if (ReadVersionValue(QStringLiteral("ProgramName")) != kProgramName)
        return std::nullopt;
    const TAppVersion version(ReadVersionValue(QStringLiteral("ProgramVersion")));
    return version;
}

void RegisterInstallation()
{
    if (!CheckAppExistsInRegistry(kProgramName))
        SaveInRegistry(ExecutableFilePath(), kProgramName);
}

void RunUpdateIfNeeded()
{
    bool run = true;
    if (const auto dbVersion = RecordedVersion()) {
        const TAppVersion appVersion = ReadAppVersion();
        run = dbVersion->fPatchVersion ? *dbVersion <= appVersion : *dbVersion < appVersion;
    }
    if (run)
        AppServices().RunAppUpdate(true);
}

void TakeOverReplacement(const QString& database)
{
    bool replace = true;
    if (const auto dbVersion = RecordedVersion())
        replace = *dbVersion < TAppVersion(QStringLiteral("2.0"));
    if (!replace || !QFileInfo::exists(ReplacementFile()))
        return;
    TFBConnection::InstanceFree();
    // A database still in use cannot be deleted: then both files stay and the next start tries again.
    if (QFile::remove(database))
        QFile::rename(ReplacementFile(), database);
}

} // namespace

void CheckForSetupInstallation()
{
    RegisterInstallation();

    const QString database = LocalDatabaseFile();
    // A database on a server is never created or replaced from here; only its version is checked.
    const bool haveDatabase = database.isEmpty() || QFileInfo::exists(database);
    const bool haveReplacement = !database.isEmpty() && QFileInfo::exists(ReplacementFile());

    if (haveDatabase && !haveReplacement) {
        RunUpdateIfNeeded();
    } else if (haveDatabase && haveReplacement) {
        TakeOverReplacement(database);
    } else if (haveReplacement) {
        QFile::rename(ReplacementFile(), database);
    } else {
        // An empty database in the place of a lost one would hide the loss, and the automatic backups would soon
        // hold nothing else: only a place that never had a database gets a new one.
        TEarlierDatabase signs = FindEarlierDatabase(database);
        if (signs.Any()) {
            EDatabaseMissing missing(database, std::move(signs));
            LogDatabaseFiles(missing.Message());
            throw missing;
        }
        CreateDatabaseAnew();
    }
    if (!database.isEmpty() && QFileInfo::exists(database))
        RecordDatabaseInSettings(database);
}

void CreateDatabaseAnew()
{
    TFBConnection::CreateNewDataBase();
    const QString database = LocalDatabaseFile();
    if (!database.isEmpty() && QFileInfo::exists(database)) {
        SetPrivateMode(database, TPrivateKind::Database);
        ExecuteDataBaseScript();
    }
}

void ExecuteDataBaseScript()
{
    const QString script = AppFile(QStringLiteral("data/CreateNewDatabase.sql"));
    if (!QFileInfo::exists(script))
        return;
    const QString commandLine =
        QStringLiteral("%1 \"%2\" \"%3\" \"%4\" \"%5\" \"%6\"")
            .arg(QuoteIfNeeded(AppFile(QStringLiteral("Schemora"))), DefaultConnectParams().Database,
                 QStringLiteral("Initial"), script, QString(), QString());
    ExecuteAndWait(commandLine, TShowMode::sm_ShowNormal);
}
