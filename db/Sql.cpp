#include "db/Sql.h"

#include "common/AppPath.h"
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
    return AppFile(QStringLiteral("logs/SqlErrors.log"));
}

// A failure of the statement sql: its entry goes to the SQL error log and an error with that entry's text is raised.
[[noreturn]] void RaiseLogged(const QString& message, const QString& sql)
{
    const QString entry = SqlErrorEntry(message, sql);
    SaveSqlError(entry);
    throw EDatabaseError(entry);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// TFBQuery

TFBQuery::TFBQuery()
{
    TFBConnection::GetInstance();
}

TFBQuery::~TFBQuery() = default;

void TFBQuery::SetSQL(const QString& sql)
{
    fSql = sql;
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
    if (!fParamCheck) {
        fStatement = SharedDatabase().Prepare(fSql);
        return;
    }
    const TParsedSql parsed = ParseNamedParams(fSql);
    fStatement = SharedDatabase().Prepare(parsed.Sql);
    for (size_t position = 0; position < parsed.Names.size(); ++position) {
        const QString& name = parsed.Names[position];
        if (name.isEmpty())
            continue;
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
    fStatement->Execute();
}

bool TFBQuery::Eof() const
{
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
        RaiseLogged(e.Message(), fSql);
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
        RaiseLogged(e.Message(), fSql);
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

void TFBQuery::Release(bool commit)
{
    const std::unique_ptr<TFBStatement> statement = std::move(fStatement);
    fNamedParams.clear();
    if (statement)
        statement->Close();
    if (!commit || !TFBConnection::HasInstance())
        return;
    TFBDatabase& db = TFBConnection::GetInstance()->Database();
    if (!db.InTransaction())
        return;
    try {
        db.CommitRetaining();
    } catch (const EDatabaseError& e) {
        try {
            db.RollbackRetaining();
        } catch (const EDatabaseError&) {
            // The commit's error is the one to report.
        }
        RaiseLogged(e.Message(), fSql);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Free functions

QString SqlErrorEntry(const QString& message, const QString& sql)
{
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

std::unique_ptr<TFBQuery> GetNewQuery()
{
    return std::make_unique<TFBQuery>();
}

std::unique_ptr<TFBQuery> PrepareQuery(const QString& sql)
{
    std::unique_ptr<TFBQuery> query = GetNewQuery();
    query->SetSQL(sql);
    return query;
}

std::unique_ptr<TFBQuery> PrepareQueryWithCheck(const QString& sql, const TOptParams& params)
{
    std::unique_ptr<TFBQuery> query = PrepareQuery(sql);
    query->SetParamCheck(params.has_value());
    if (params) {
        for (const auto& [name, value] : *params)
            query->SetParamByName(name, value);
    }
    return query;
}

namespace {

// Connection failures are logged (bare) and raised by GetInstance before this runs; everything from preparing
// on is logged with its statement.
std::unique_ptr<TFBQuery> OpenLogged(const QString& sql, const TOptParams& params, bool reRaise)
{
    TFBConnection::GetInstance();
    try {
        std::unique_ptr<TFBQuery> query = PrepareQueryWithCheck(sql, params);
        query->ExecQuery();
        return query;
    } catch (const EError& e) {
        const QString entry = SqlErrorEntry(e.Message(), sql);
        SaveSqlError(entry);
        if (reRaise)
            throw;
        throw EDatabaseError(entry);
    }
}

} // namespace

std::unique_ptr<TFBQuery> OpenQuery(const QString& sql, const TOptParams& params, bool reRaise)
{
    return OpenLogged(sql, params, reRaise);
}

std::unique_ptr<TFBQuery> OpenQueryNoCkeck(const QString& sql, bool reRaise)
{
    return OpenLogged(sql, std::nullopt, reRaise);
}

QVariant ReadQueryValue(const QString& sql, const TOptParams& params, bool reRaise)
{
    std::unique_ptr<TFBQuery> query = params ? OpenQuery(sql, params, reRaise) : OpenQueryNoCkeck(sql, reRaise);
    QVariant value;
    try {
        if (!query->Eof() && query->FieldsCount() > 0)
            value = query->Field(0);
    } catch (const EError&) {
        query->Release(true);
        throw;
    }
    query->Release(true);
    return value;
}

bool ExecQuery(const QString& sql, const TOptParams& params, bool commit, bool reRaise)
{
    if (sql.trimmed().isEmpty())
        return false;
    std::unique_ptr<TFBQuery> query = OpenQuery(sql, params, reRaise);
    const bool result = query->IsSelect() ? !query->Eof() : true;
    query->Release(commit);
    return result;
}

void CommitRetaining()
{
    TFBConnection::GetInstance()->Database().CommitRetaining();
}

void RollbackRetaining()
{
    TFBConnection::GetInstance()->Database().RollbackRetaining();
}
