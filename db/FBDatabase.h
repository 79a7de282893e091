#pragma once

#include "common/Errors.h"

#include <QString>
#include <QVariant>
#include <memory>
#include <utility>

// A thin C++ face of the Firebird 3 OO API: an attachment, its transactions, prepared statements with positional
// '?' parameters and typed result values. Every server error becomes EDatabaseError carrying the server's
// formatted status text. Not thread-safe: one attachment, its transactions and its statements belong to one thread.

// An error reported by the database server or client library, or a misuse of a statement.
class EDatabaseError : public EError
{
public:
    using EError::EError;
};

// The server refused a change because another transaction holds the record: a lock conflict of a no-wait
// transaction, a deadlock, an update conflict. Trying again later may succeed.
class ELockConflict : public EDatabaseError
{
public:
    using EDatabaseError::EDatabaseError;
};

struct TFBConnectParams
{
    // A local file path, or "host:/path" / "host/port:/path" for a Firebird server.
    QString Database;
    QString UserName;
    QString Password;
};

// The connection parameters of pSettings.ini [database]: location (default data/ZORVIK_P.FDB, relative to the
// application folder unless absolute or a server location), user (default sysdba), password.
TFBConnectParams DefaultConnectParams();

// The absolute local file of the configured database; empty when the location names a server.
QString LocalDatabaseFile();

// True for "host:/path" and "host/port:/path" (a database reached through a Firebird server).
bool IsServerLocation(const QString& location);

// Points the embedded engine's lock folder (FIREBIRD_LOCK) at a folder this user owns, unless it is set already:
// the default /tmp/firebird belongs to whichever user created it first. Every attach and create goes through it;
// other users of the Firebird API in this process (backup service) call it before their first call.
void PrepareFirebirdEnvironment();

class TFBDatabase;
class TFBStatement;

enum class TFBAccess
{
    ReadWrite,
    ReadOnly
};

// A transaction of its own on one attachment: read committed, record versions, no wait; read-write or read-only.
// It is active from TFBDatabase::BeginTransaction until Commit or Rollback. Ending it closes the cursors of the
// statements running in it. Destroying an active one rolls it back. When its database is detached first, it is
// rolled back and every later call raises EDatabaseError.
class TFBTransaction
{
public:
    ~TFBTransaction();
    TFBTransaction(const TFBTransaction&) = delete;
    TFBTransaction& operator=(const TFBTransaction&) = delete;

    // A failed commit rolls the transaction back before the error is raised: either everything is stored or
    // nothing, and the transaction is over either way.
    void Commit();
    void Rollback();
    bool Active() const;

private:
    friend class TFBDatabase;
    friend class TFBStatement;
    struct TImpl;
    explicit TFBTransaction(std::unique_ptr<TImpl> impl);
    std::unique_ptr<TImpl> d;
};

// A prepared statement of one TFBDatabase. Execute() may be called again with new parameter values.
// When its database is detached first, the statement becomes unusable (every call raises EDatabaseError).
class TFBStatement
{
public:
    ~TFBStatement();
    TFBStatement(const TFBStatement&) = delete;
    TFBStatement& operator=(const TFBStatement&) = delete;

    const QString& Sql() const;

    int ParamCount() const;
    // index is 0-based. An invalid or null QVariant binds SQL NULL; other values are converted to the parameter's
    // type (text always as UTF-8). Values stay set for later executions until set again.
    void SetParam(int index, const QVariant& value);

    // Runs the statement. A statement that returns rows (SELECT, selectable procedure, EXECUTE BLOCK with
    // SUSPEND, ... RETURNING, EXECUTE PROCEDURE with outputs) is positioned on its first row; Eof() tells whether
    // there was none. Without a transaction it runs in the database's own one, starting it when it is not active;
    // a transaction given must belong to the statement's database and be active. A cursor lives until the
    // transaction it runs in ends.
    void Execute();
    void Execute(TFBTransaction& transaction);
    bool Eof() const;
    // Moves to the next row; false (and Eof) when there is none.
    bool Next();
    // Closes an open cursor; the statement stays prepared.
    void Close();

    // SELECT or selectable EXECUTE BLOCK: its rows come through a cursor.
    bool IsSelect() const;

    int FieldsCount() const;
    QString FieldName(int index) const;
    // The column with that name or alias (case-insensitive); -1 when there is none.
    int FindField(const QString& name) const;
    // The Firebird type code with the nullable bit cleared (448 VARCHAR, 452 CHAR, 496 INTEGER, 480 DOUBLE, ...).
    int FieldIBSqlType(int index) const;
    // The value of the current row: null QVariant for SQL NULL; see the type mapping in FBValues.h.
    QVariant Value(int index) const;

private:
    friend class TFBDatabase;
    friend class TFBTransaction;
    struct TImpl;
    explicit TFBStatement(std::unique_ptr<TImpl> impl);
    void Detach();
    std::unique_ptr<TImpl> d;
};

// One attachment, its own transaction (read committed, record versions, no wait) for single-purpose tools, and
// any number of independent transactions from BeginTransaction. The own transaction starts when a statement needs
// it and stays open across CommitRetaining/RollbackRetaining. Destroying the object commits an active own
// transaction (rolling back when the commit fails), rolls back the independent ones and detaches.
class TFBDatabase
{
public:
    static std::unique_ptr<TFBDatabase> Attach(const TFBConnectParams& params);
    // Creates a new, empty database file (UTF8 default character set) and detaches from it again.
    static void Create(const TFBConnectParams& params, int pageSize = 16384, int dialect = 3);

    ~TFBDatabase();
    TFBDatabase(const TFBDatabase&) = delete;
    TFBDatabase& operator=(const TFBDatabase&) = delete;

    // A statement without parameters or result (DDL and the like); not committed.
    void ExecuteImmediate(const QString& sql);
    void ExecuteImmediate(TFBTransaction& transaction, const QString& sql);
    // Prepares within the own transaction (starting it when needed) or within the one given.
    std::unique_ptr<TFBStatement> Prepare(const QString& sql);
    std::unique_ptr<TFBStatement> Prepare(TFBTransaction& transaction, const QString& sql);

    // An independent transaction, started now.
    std::unique_ptr<TFBTransaction> BeginTransaction(TFBAccess access);

    // The own transaction.
    void CommitRetaining();
    void RollbackRetaining();
    void Commit();
    void Rollback();
    bool InTransaction() const;

    // As the server reports it, e.g. "LI-V3.0.11.33637 Firebird 3.0".
    QString ServerVersion();
    // The on-disk structure version (major, minor).
    std::pair<int, int> OdsVersion();

    // Commits (or rolls back when that fails) the own transaction, rolls back the independent ones, then
    // detaches; statements and transactions of this database become unusable.
    void Detach();
    bool Connected() const;

private:
    friend class TFBStatement;
    friend class TFBTransaction;
    struct TImpl;
    explicit TFBDatabase(std::unique_ptr<TImpl> impl);
    std::unique_ptr<TImpl> d;
};
