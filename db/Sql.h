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
// Usage: reads through OpenQuery → read rows (the first row is current; Next; Eof) → Release(), or single values
// through ReadQueryValue; each read runs in a read-only transaction of its own, so that it holds no old record
// versions longer than the statement lives, and sees only committed work. Writes run in a TTransaction scope
// that stores nothing until told to commit: tx.Exec(sql, params) / tx.Open(...) / tx.Prepare(...) → tx.Commit().
// A single write that stands alone may use ExecQuery, which is such a scope around one statement.

class TTransaction;

// Ordered (name, value) pairs; an invalid or null value binds SQL NULL.
using TParamList = std::vector<std::pair<QString, QVariant>>;
// "No list" (parameter parsing off) differs from an empty list (parsing on).
using TOptParams = std::optional<TParamList>;

// A statement on the shared attachment. Made by a TTransaction, it runs in that scope's transaction (and raises
// once the scope is over); otherwise it reads in a read-only transaction of its own, started when it is prepared
// and ended by Release or destruction.
class TFBQuery
{
public:
    TFBQuery();
    explicit TFBQuery(const TTransaction& transaction);
    ~TFBQuery();
    TFBQuery(const TFBQuery&) = delete;
    TFBQuery& operator=(const TFBQuery&) = delete;

    void SetSQL(const QString& sql);
    const QString& SQL() const { return fSql; }
    // ":NAME" parameters are recognised only when on (off by default).
    void SetParamCheck(bool on);

    // Prepares the statement when it is not prepared yet.
    void Prepare();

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
    // Closes and frees the statement, and ends its own transaction. Commits nothing: a scope's work is stored by
    // the scope's Commit.
    void Release();

private:
    TFBStatement& Statement() const;

    struct TNamedParam
    {
        QString Name;
        std::vector<int> Positions;
    };

    QString fSql;
    bool fParamCheck = false;
    std::shared_ptr<TFBTransaction> fTransaction;
    // fTransaction is the statement's own (read-only) rather than a scope's.
    bool fOwnTransaction = false;
    std::unique_ptr<TFBStatement> fStatement;
    std::vector<TNamedParam> fNamedParams;
};

// A new reading statement on the shared connection (connecting first when needed), parameter parsing off.
std::unique_ptr<TFBQuery> PrepareQuery(const QString& sql);
// Parameter parsing is on exactly when a list is given; each listed value is set on the parameter of that name;
// names the statement lacks are skipped silently.
std::unique_ptr<TFBQuery> PrepareQueryWithCheck(const QString& sql, const TOptParams& params);

// Prepares and executes. On failure the entry "message\r\n" + 102 '-' + "\r\nSQL" goes to the SQL error log; then
// with reRaise the caught error itself is raised again, otherwise a new EDatabaseError with that entry's text.
// The caller owns the statement and releases it.
std::unique_ptr<TFBQuery> OpenQuery(const QString& sql, const TOptParams& params, bool reRaise = false);
std::unique_ptr<TFBQuery> OpenQueryNoCkeck(const QString& sql, bool reRaise = false);

// The first column of the first row; null QVariant when there is no row.
QVariant ReadQueryValue(const QString& sql, const TOptParams& params = std::nullopt, bool reRaise = false);

// One statement in a read-write transaction of its own, committed when it succeeds. False at once for an empty
// text; otherwise, for a SELECT, whether a row came back, and true for every other statement. A failure of the
// statement is logged and raised as OpenQuery's; a refused commit (rolled back) is logged with the statement and
// raised.
bool ExecQuery(const QString& sql, const TOptParams& params = std::nullopt, bool reRaise = false);

// Appends text, exactly as given, to logs/SqlErrors.log of the application folder. Raises EOSError when the log
// cannot be written.
void SaveSqlError(const QString& text);
// The same where nothing may be raised (closing the connection, the information line): answers whether the text
// was written.
bool TrySaveSqlError(const QString& text);

// The log entry of a failed statement: message, CR LF, 102 '-', CR LF, the SQL text.
QString SqlErrorEntry(const QString& message, const QString& sql);

// One unit of work on the shared connection in a read-write transaction of its own (read committed, record versions, no
// wait): its statements see each other's changes, other transactions see none of them until Commit. Nothing is
// stored unless Commit is called; a scope left without it (a return, an error) rolls back. A record another
// transaction holds raises ELockConflict at once.
//
//     TTransaction tx;
//     tx.Exec(sql, params);
//     auto q = tx.Open(sql, params);
//     ...
//     tx.Commit();
class TTransaction
{
public:
    // Connects the shared connection when needed; a failure to connect or to start is logged and raised.
    explicit TTransaction(TFBAccess access = TFBAccess::ReadWrite);
    ~TTransaction();
    TTransaction(const TTransaction&) = delete;
    TTransaction& operator=(const TTransaction&) = delete;

    // A failed commit has rolled everything back before its error is raised (not logged: the caller decides).
    void Commit();
    void Rollback();
    bool Active() const;

    // As PrepareQueryWithCheck, OpenQuery, ReadQueryValue and ExecQuery, within this transaction: statements are
    // logged the same way on failure, and nothing commits.
    std::unique_ptr<TFBQuery> Prepare(const QString& sql, const TOptParams& params = std::nullopt) const;
    std::unique_ptr<TFBQuery> Open(const QString& sql, const TOptParams& params, bool reRaise = false) const;
    QVariant ReadValue(const QString& sql, const TOptParams& params = std::nullopt, bool reRaise = false) const;
    bool Exec(const QString& sql, const TOptParams& params = std::nullopt, bool reRaise = false) const;

private:
    friend class TFBQuery;
    std::shared_ptr<TFBTransaction> fTransaction;
};
