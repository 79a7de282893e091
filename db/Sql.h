#pragma once

#include "db/FBDatabase.h"

#include <QString>
#include <QVariant>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The statement helpers every area uses to reach the application's database through the shared connection
// (TFBConnection). Values always travel as bound parameters: with a parameter list, ":NAME" in the text marks a
// parameter; no helper ever formats a value into SQL.
//
// Usage: OpenQuery → read rows (the first row is current; Next; Eof) → Release(true). Single values through
// ReadQueryValue; writes through ExecQuery(sql, params) which commits retaining. Bulk work keeps one prepared
// query, re-executes it with new values and ends with CommitRetaining() (or RollbackRetaining() on failure).

// Ordered (name, value) pairs; an invalid or null value binds SQL NULL.
using TParamList = std::vector<std::pair<QString, QVariant>>;
// "No list" (parameter parsing off) differs from an empty list (parsing on).
using TOptParams = std::optional<TParamList>;

// A statement bound to the shared attachment and transaction. Destroying it without Release frees the statement
// without committing; the next release with commit then commits whatever it changed.
class TFBQuery
{
public:
    TFBQuery();
    ~TFBQuery();
    TFBQuery(const TFBQuery&) = delete;
    TFBQuery& operator=(const TFBQuery&) = delete;

    void SetSQL(const QString& sql);
    const QString& SQL() const { return fSql; }
    // ":NAME" parameters are recognised only when on (off by default).
    void SetParamCheck(bool on);
    bool ParamCheck() const { return fParamCheck; }

    // Prepares the statement when it is not prepared yet.
    void Prepare();
    bool Prepared() const { return fStatement != nullptr; }

    // The index of the named parameter (prepares first); -1 when the statement has no such parameter.
    int FindParamByName(const QString& name);
    // Sets every occurrence of the named parameter; false (nothing set) when there is none.
    bool SetParamByName(const QString& name, const QVariant& value);
    // A positional '?' of the text (0-based among all parameters).
    void SetParam(int index, const QVariant& value);

    // Executes (preparing first); a statement with rows is positioned on its first row. Not logged: OpenQuery logs
    // what it executes, and bulk work that executes itself decides what goes to the log.
    void ExecQuery();
    bool Eof() const;
    // A failed fetch is logged like a failed OpenQuery (message, separator, SQL) and raised with that text.
    bool Next();
    bool IsSelect() const;

    int FieldsCount() const;
    QString FieldName(int index) const;
    int FindField(const QString& name) const;
    int FieldIBSqlType(int index) const;
    // A failed read (a blob is read from the server only here, a column that does not exist) is logged and raised
    // as Next's.
    QVariant Field(int index) const;
    // Raises EDatabaseError when the result has no such column (not logged), otherwise as Field.
    QVariant FieldByName(const QString& name) const;

    void Close();
    // Closes and frees the statement; with commit, commits the shared transaction retaining its context. A failed
    // commit is rolled back retaining, logged and raised: the caller must not believe the work was stored.
    void Release(bool commit);

private:
    TFBStatement& Statement() const;

    struct TNamedParam
    {
        QString Name;
        std::vector<int> Positions;
    };

    QString fSql;
    bool fParamCheck = false;
    std::unique_ptr<TFBStatement> fStatement;
    std::vector<TNamedParam> fNamedParams;
};

// A new statement on the shared connection (connecting first when needed), empty SQL, parameter parsing off.
std::unique_ptr<TFBQuery> GetNewQuery();
std::unique_ptr<TFBQuery> PrepareQuery(const QString& sql);
// Parameter parsing is on exactly when a list is given; each listed value is set on the parameter of that name;
// names the statement lacks are skipped silently.
std::unique_ptr<TFBQuery> PrepareQueryWithCheck(const QString& sql, const TOptParams& params);

// Prepares and executes. On failure the entry "message\r\n" + 102 '-' + "\r\nSQL" goes to the SQL error log; then
// with reRaise the caught error itself is raised again, otherwise a new EDatabaseError with that entry's text.
// The caller owns the statement and releases it.
std::unique_ptr<TFBQuery> OpenQuery(const QString& sql, const TOptParams& params, bool reRaise = false);
std::unique_ptr<TFBQuery> OpenQueryNoCkeck(const QString& sql, bool reRaise = false);

// The first column of the first row; null QVariant when there is no row. Releases with commit.
QVariant ReadQueryValue(const QString& sql, const TOptParams& params = std::nullopt, bool reRaise = false);

// False at once for an empty text; otherwise, for a SELECT, whether a row came back, and true for every other
// statement. Releases with `commit`.
bool ExecQuery(const QString& sql, const TOptParams& params = std::nullopt, bool commit = true, bool reRaise = false);

// Commit / roll back the shared transaction, keeping it open: for work that spans several statements.
void CommitRetaining();
void RollbackRetaining();

// Appends text, exactly as given, to logs/SqlErrors.log of the application folder. Raises EOSError when the log
// cannot be written.
void SaveSqlError(const QString& text);
// The same where nothing may be raised (closing the connection, the information line): answers whether the text
// was written.
bool TrySaveSqlError(const QString& text);

// The log entry of a failed statement: message, CR LF, 102 '-', CR LF, the SQL text.
QString SqlErrorEntry(const QString& message, const QString& sql);
