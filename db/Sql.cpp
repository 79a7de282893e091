/*
 * Runs SQL on the shared Firebird connection and logs each statement's failure together with its
 * text. TFBQuery wraps one prepared statement. Prepare joins the transaction the query was given
 * or starts its own read-only one, and with the parameter check on it maps each named parameter to
 * its positions. Release drops the statement and commits a transaction the query owns. The free
 * functions and TTransaction build queries through SetParams and OpenLogged, which write an entry
 * to the SQL error log before raising, and a TTransaction rolls back in its destructor whatever
 * was not committed.
 */
#include "db/Sql.h"

#include "common/AppPath.h"
#include "common/InstallPaths.h"
#include "common/LogWriter.h"
#include "db/FBConnection.h"
#include "db/SqlParams.h"

namespace {

TFBDatabase& SharedDatabase()
{
    return TFBConnection::GetInstance()->Database();
}

QString SqlErrorLogFile()
{
    return LogFile(QStringLiteral("SqlErrors.log"));
}

// An error of the same kind as cause with another text: a lock conflict stays one.
[[noreturn]] void RaiseAs(const EError& cause, const QString& text)
{
    if (dynamic_cast<const ELockConflict*>(&cause))
        throw ELockConflict(text);
    // Every other error, whatever its class, becomes a plain EDatabaseError.
    throw EDatabaseError(text);
}

// A failure of the statement sql: its entry goes to the SQL error log and an error with that entry's text is raised.
[[noreturn]] void RaiseLogged(const EError& cause, const QString& sql)
{
    const QString entry = SqlErrorEntry(cause.Message(), sql);
    SaveSqlError(entry);
    RaiseAs(cause, entry);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// TFBQuery

TFBQuery::TFBQuery()
{
    // Connecting here makes a connection failure surface when the query is made, before any
    // statement is prepared.
    TFBConnection::GetInstance();
}

// The query shares the scope's transaction without owning it. Release leaves that transaction
// running, and Prepare refuses once it has ended.
TFBQuery::TFBQuery(const TTransaction& transaction) : fTransaction(transaction.fTransaction)
{
}

TFBQuery::~TFBQuery()
{
    // The statement goes before its own transaction ends.
    fStatement.reset();
}

void TFBQuery::SetSQL(const QString& sql)
{
    fSql = sql;
    // A new text needs a new statement and a new name map; Prepare makes both on the next use.
    fStatement.reset();
    fNamedParams.clear();
}

void TFBQuery::SetParamCheck(bool on)
{
    if (on == fParamCheck)
        return;
    fParamCheck = on;
    fStatement.reset();
    fNamedParams.clear();
}

void TFBQuery::Prepare()
{
    if (fStatement)
        return;
    // A borrowed transaction that has ended is an error. An owned one that has ended is replaced
    // by a fresh read-only transaction.
    if (fTransaction && !fOwnTransaction && !fTransaction->Active())
        throw EDatabaseError(QStringLiteral("Транзакцията вече е приключила"));
    TFBDatabase& db = SharedDatabase();
    if (!fTransaction || (fOwnTransaction && !fTransaction->Active())) {
        fTransaction = db.BeginTransaction(TFBAccess::ReadOnly);
        fOwnTransaction = true;
    }
    const auto prepare = [this, &db](const QString& sql) { return db.Prepare(*fTransaction, sql); };
    if (!fParamCheck) {
        fStatement = prepare(fSql);
        return;
    }
    // Names has one entry per parameter position of the rewritten text. An empty entry is a
    // position without a name, and it gets no map entry.
    const TParsedSql parsed = ParseNamedParams(fSql);
    fStatement = prepare(parsed.Sql);
    for (size_t position = 0; position < parsed.Names.size(); ++position) {
        const QString& name = parsed.Names[position];
        if (name.isEmpty())
            continue;
        // FindParamByName calls Prepare, which returns at once because fStatement is already set.
        // A name used twice, in any letter case, adds its second position to the first entry, so
        // ":ID ... :id" gives one entry with positions 0 and 1.
        const int index = FindParamByName(name);
        if (index >= 0) {
            fNamedParams[static_cast<size_t>(index)].Positions.push_back(static_cast<int>(position));
        } else {
            fNamedParams.push_back({name, {static_cast<int>(position)}});
        }
    }
}

int TFBQuery::FindParamByName(const QString& name)
{
    Prepare();
    for (size_t i = 0; i < fNamedParams.size(); ++i)
        if (fNamedParams[i].Name.compare(name, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return -1;
}

bool TFBQuery::SetParamByName(const QString& name, const QVariant& value)
{
    const int index = FindParamByName(name);
    // An unknown name binds nothing and answers false. With the parameter check off the map is
    // empty, so every name is unknown.
    if (index < 0)
        return false;
    for (int position : fNamedParams[static_cast<size_t>(index)].Positions)
        fStatement->SetParam(position, value);
    return true;
}

void TFBQuery::SetParam(int index, const QVariant& value)
{
    Prepare();
    fStatement->SetParam(index, value);
}

TFBStatement& TFBQuery::Statement() const
{
    if (!fStatement)
        throw EDatabaseError(QStringLiteral("Заявката не е подготвена"));
    return *fStatement;
}

void TFBQuery::ExecQuery()
{
    Prepare();
    fStatement->Execute(*fTransaction);
}

bool TFBQuery::Eof() const
{
    // An unprepared query reads as finished, so a loop over it does not run.
    return !fStatement || fStatement->Eof();
}

bool TFBQuery::Next()
{
    TFBStatement& statement = Statement();
    try {
        return statement.Next();
    } catch (const EDatabaseError& e) {
        // A row can fail after OpenQuery succeeded (a division by zero, an exception raised by a
        // selectable procedure half-way): the fetch is as much the statement's failure as its execution.
        RaiseLogged(e, fSql);
    }
}

bool TFBQuery::IsSelect() const
{
    return Statement().IsSelect();
}

int TFBQuery::FieldsCount() const
{
    return fStatement ? fStatement->FieldsCount() : 0;
}

QString TFBQuery::FieldName(int index) const
{
    return Statement().FieldName(index);
}

int TFBQuery::FindField(const QString& name) const
{
    // Before preparing, this answers -1, the same as for an unknown name.
    return fStatement ? fStatement->FindField(name) : -1;
}

int TFBQuery::FieldIBSqlType(int index) const
{
    return Statement().FieldIBSqlType(index);
}

QVariant TFBQuery::Field(int index) const
{
    TFBStatement& statement = Statement();
    try {
        // A blob value is read from the server only now.
        return statement.Value(index);
    } catch (const EDatabaseError& e) {
        RaiseLogged(e, fSql);
    }
}

QVariant TFBQuery::FieldByName(const QString& name) const
{
    const int index = FindField(name);
    if (index < 0)
        throw EDatabaseError(QStringLiteral("Полето %1 не е намерено").arg(name));
    return Field(index);
}

void TFBQuery::Close()
{
    if (fStatement)
        fStatement->Close();
}

void TFBQuery::Release()
{
    fStatement.reset();
    fNamedParams.clear();
    if (fOwnTransaction) {
        // Read-only: nothing to store, and nothing to report when the server is gone.
        const std::shared_ptr<TFBTransaction> own = std::move(fTransaction);
        fOwnTransaction = false;
        if (own->Active()) {
            try {
                own->Commit();
            } catch (const EDatabaseError&) {
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Free functions

QString SqlErrorEntry(const QString& message, const QString& sql)
{
    // An entry is the message, a line of 102 dashes and the statement, each part separated by
    // CRLF.
    return message + QStringLiteral("\r\n") + QString(102, u'-') + QStringLiteral("\r\n") + sql;
}

void SaveSqlError(const QString& text)
{
    AppendToLog(SqlErrorLogFile(), text);
}

bool TrySaveSqlError(const QString& text)
{
    return TryAppendToLog(SqlErrorLogFile(), text);
}

namespace {
void SetParams(TFBQuery& query, const QString& sql, const TOptParams& params);
} // namespace

std::unique_ptr<TFBQuery> PrepareQuery(const QString& sql)
{
    auto query = std::make_unique<TFBQuery>();
    query->SetSQL(sql);
    return query;
}

std::unique_ptr<TFBQuery> PrepareQueryWithCheck(const QString& sql, const TOptParams& params)
{
    auto query = std::make_unique<TFBQuery>();
    SetParams(*query, sql, params);
    return query;
}

namespace {

void SetParams(TFBQuery& query, const QString& sql, const TOptParams& params)
{
    query.SetSQL(sql);
    // The check is on exactly when a parameter list is given, so SQL without one is prepared as it
    // stands.
    query.SetParamCheck(params.has_value());
    if (params) {
        for (const auto& [name, value] : *params)
            query.SetParamByName(name, value);
    }
}

// Connection failures are logged (bare) and raised by GetInstance before this runs; everything from preparing
// on is logged with its statement.
std::unique_ptr<TFBQuery> OpenLogged(const TTransaction* transaction, const QString& sql, const TOptParams& params,
                                     bool reRaise)
{
    // This call sits outside the try, so a connection failure is not logged a second time with the
    // statement.
    if (!transaction)
        TFBConnection::GetInstance();
    try {
        std::unique_ptr<TFBQuery> query =
            transaction ? std::make_unique<TFBQuery>(*transaction) : std::make_unique<TFBQuery>();
        SetParams(*query, sql, params);
        query->ExecQuery();
        return query;
    } catch (const EError& e) {
        const QString entry = SqlErrorEntry(e.Message(), sql);
        SaveSqlError(entry);
        // With reRaise the original exception goes on with its own text. Otherwise the raised
        // error carries the whole log entry and keeps only the lock-conflict kind.
        if (reRaise)
            throw;
        RaiseAs(e, entry);
    }
}

QVariant FirstValue(std::unique_ptr<TFBQuery> query)
{
    QVariant value;
    try {
        // No row or no column gives a null QVariant. The query is released on both paths, so an
        // owned transaction is committed before the value or the error goes back.
        if (!query->Eof() && query->FieldsCount() > 0)
            value = query->Field(0);
    } catch (const EError&) {
        query->Release();
        throw;
    }
    query->Release();
    return value;
}

} // namespace

std::unique_ptr<TFBQuery> OpenQuery(const QString& sql, const TOptParams& params, bool reRaise)
{
    return OpenLogged(nullptr, sql, params, reRaise);
}

std::unique_ptr<TFBQuery> OpenQueryNoCkeck(const QString& sql, bool reRaise)
{
    return OpenLogged(nullptr, sql, std::nullopt, reRaise);
}

QVariant ReadQueryValue(const QString& sql, const TOptParams& params, bool reRaise)
{
    return FirstValue(OpenLogged(nullptr, sql, params, reRaise));
}

bool ExecQuery(const QString& sql, const TOptParams& params, bool reRaise)
{
    // Blank SQL opens no transaction and answers false.
    if (sql.trimmed().isEmpty())
        return false;
    TTransaction transaction;
    // If Exec raises, the transaction's destructor rolls the work back; the commit runs only after
    // Exec succeeds.
    const bool result = transaction.Exec(sql, params, reRaise);
    try {
        transaction.Commit();
    } catch (const EDatabaseError& e) {
        // The caller must not believe the work was stored.
        RaiseLogged(e, sql);
    }
    return result;
}

// ---------------------------------------------------------------------------------------------------------------
// TTransaction

namespace {
// A failure to start is logged bare, as a failure to connect is.
std::shared_ptr<TFBTransaction> BeginShared(TFBAccess access)
{
    TFBDatabase& db = SharedDatabase();
    try {
        return db.BeginTransaction(access);
    } catch (const EError& e) {
        SaveSqlError(e.Message());
        throw;
    }
}
} // namespace

TTransaction::TTransaction(TFBAccess access) : fTransaction(BeginShared(access))
{
}

TTransaction::~TTransaction()
{
    // Statements made by the scope may outlive it; its work does not.
    if (fTransaction->Active()) {
        try {
            fTransaction->Rollback();
        } catch (const EError&) {
            // The handle is released either way; a destructor has no one to tell.
        }
    }
}

void TTransaction::Commit()
{
    fTransaction->Commit();
}

void TTransaction::Rollback()
{
    fTransaction->Rollback();
}

bool TTransaction::Active() const
{
    return fTransaction->Active();
}

std::unique_ptr<TFBQuery> TTransaction::Prepare(const QString& sql, const TOptParams& params) const
{
    // With parameters the statement is prepared here, because binding needs it; without them it is
    // prepared on first execution. Nothing is executed here.
    auto query = std::make_unique<TFBQuery>(*this);
    SetParams(*query, sql, params);
    return query;
}

std::unique_ptr<TFBQuery> TTransaction::Open(const QString& sql, const TOptParams& params, bool reRaise) const
{
    return OpenLogged(this, sql, params, reRaise);
}

QVariant TTransaction::ReadValue(const QString& sql, const TOptParams& params, bool reRaise) const
{
    return FirstValue(OpenLogged(this, sql, params, reRaise));
}

bool TTransaction::Exec(const QString& sql, const TOptParams& params, bool reRaise) const
{
    if (sql.trimmed().isEmpty())
        return false;
    std::unique_ptr<TFBQuery> query = OpenLogged(this, sql, params, reRaise);
    // A statement that is not a select counts as done. A select answers whether it gave at least
    // one row.
    const bool result = query->IsSelect() ? !query->Eof() : true;
    query->Release();
    return result;
}
