#include "db/FBConnection.h"

#include "db/Sql.h"

#include <QDir>
#include <QFileInfo>

namespace {
std::unique_ptr<TFBConnection> gInstance;

const QString& NotConnectedText()
{
    static const QString text = QStringLiteral("Не сте съврзани с базата данни!");
    return text;
}
} // namespace

TFBConnection::TFBConnection(std::unique_ptr<TFBDatabase> database) : fDatabase(std::move(database))
{
}

TFBConnection::~TFBConnection() = default;

TFBConnection* TFBConnection::GetInstance()
{
    if (gInstance)
        return gInstance.get();
    try {
        gInstance.reset(new TFBConnection(TFBDatabase::Attach(DefaultConnectParams())));
    } catch (const EError& e) {
        SaveSqlError(e.Message());
        throw;
    }
    return gInstance.get();
}

void TFBConnection::InstanceFree()
{
    std::unique_ptr<TFBConnection> connection = std::move(gInstance);
    if (!connection)
        return;
    try {
        connection->fDatabase->Detach();
    } catch (const EError& e) {
        // Detach has rolled back and released every handle; the program is closing or replacing the file, so no
        // one is left to tell but the log: a refused final commit means the last work was not stored.
        TrySaveSqlError(e.Message());
    }
}

bool TFBConnection::HasInstance()
{
    return gInstance != nullptr;
}

bool TFBConnection::CreateNewDataBase()
{
    const TFBConnectParams params = DefaultConnectParams();
    const QString localFile = LocalDatabaseFile();
    // A fresh application folder may lack data/; the engine does not create folders.
    if (!localFile.isEmpty())
        QDir().mkpath(QFileInfo(localFile).absolutePath());
    TFBDatabase::Create(params, 16384, 3);
    return true;
}

QString TFBConnection::ReadDatabaseInfo()
{
    if (!gInstance || !gInstance->fDatabase->Connected())
        return NotConnectedText();
    try {
        TFBDatabase& db = *gInstance->fDatabase;
        const auto [major, minor] = db.OdsVersion();
        return QStringLiteral("ODS : %1.%2 ").arg(major).arg(minor) + db.ServerVersion();
    } catch (const EError& e) {
        // The attachment exists but the server no longer answers it.
        TrySaveSqlError(e.Message());
        return NotConnectedText();
    }
}
