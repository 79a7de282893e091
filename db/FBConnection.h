#pragma once

#include "db/FBDatabase.h"

#include <QString>
#include <memory>

// The process-wide attachment to the application's database that the statement helpers of db/Sql.h use; every
// unit of work on it runs in a transaction of its own (TTransaction, or a read's own read-only one). Created on
// first use and owned here until InstanceFree (program end, around the backup tool, before the database file is
// replaced), which rolls back the transactions still open; the next GetInstance connects anew. Callers never keep
// the pointer across a call that may free the instance. Used from the user-interface thread only.
class TFBConnection
{
public:
    // Connects on the first call with DefaultConnectParams(). When attaching fails, the server's message goes to
    // the SQL error log and the error is raised; no instance is kept.
    static TFBConnection* GetInstance();
    // Rolls back the transactions still open (nothing is stored that was not committed), commits the
    // attachment's own transaction when a caller used it directly, and detaches. Never raises: a failure goes to
    // the SQL error log.
    static void InstanceFree();
    static bool HasInstance();

    // Creates the configured database file, empty (page size 16384, dialect 3), with an attachment of its own;
    // the shared instance is not touched. Server errors are raised.
    static bool CreateNewDataBase();

    // "ODS : <major>.<minor> " followed by the server's version text; "Не сте съврзани с базата данни!" when the
    // shared connection does not exist or the server does not answer (that error goes to the SQL error log).
    // Never raises.
    static QString ReadDatabaseInfo();

    TFBDatabase& Database() { return *fDatabase; }

    ~TFBConnection();
    TFBConnection(const TFBConnection&) = delete;
    TFBConnection& operator=(const TFBConnection&) = delete;

private:
    explicit TFBConnection(std::unique_ptr<TFBDatabase> database);
    std::unique_ptr<TFBDatabase> fDatabase;
};
