/*
 * Exercises the Sql helpers against a freshly created embedded database: ExecQuery,
 * ReadQueryValue, the Open/Prepare helpers, TTransaction scopes and the shared TFBConnection.
 * Every failing statement is checked against logs/SqlErrors.log, whose entries are the raised
 * message: server text, then a CRLF-dashes-CRLF separator, then the statement. Helpers called
 * outside a scope run in a transaction of their own. A TTransaction keeps its writes only if
 * Commit succeeds; going out of scope, a failed commit and InstanceFree all roll it back. Two
 * tests start a helper process that attaches to a database and holds it until its standard input
 * closes.
 */
#include "db/Sql.h"

#include "TestSupport.h"
#include "db/FBConnection.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <functional>
#include <gtest/gtest.h>

namespace {

// What ReadDatabaseInfo returns while no connection instance exists. It is compared verbatim, so
// the text must match the library's exactly.
const QString kNotConnected = QStringLiteral("Не сте съврзани с базата данни!");

// A fresh application folder with a new, empty database and one small table of our own.
class SqlTest : public ::testing::Test
{
protected:
    // fApp is constructed before SetUp runs, so the new database and the ACCOUNT table are created
    // inside the fresh application folder.
    void SetUp() override
    {
        ASSERT_TRUE(TFBConnection::CreateNewDataBase());
        ASSERT_TRUE(ExecQuery(
            QStringLiteral("CREATE TABLE ACCOUNT (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(100), CODE CHAR(8))")));
    }
    // Runs before fApp's destructor, so the connection is released while its folder still exists,
    // and the next test starts with no instance.
    void TearDown() override { TFBConnection::InstanceFree(); }

    QString LogPath() const { return fApp.File(QStringLiteral("logs/SqlErrors.log")); }
    QByteArray LogBytes() const { return testsupport::ReadFileBytes(LogPath()); }

    // Static and void because ASSERT_TRUE may only appear in a void function. A failed assertion
    // here returns from Insert only, and the calling test goes on.
    static void Insert(int id, const QVariant& name)
    {
        ASSERT_TRUE(ExecQuery(QStringLiteral("INSERT INTO ACCOUNT (ID, NAME) VALUES (:ID, :NAME)"),
                              TParamList{{QStringLiteral("ID"), id}, {QStringLiteral("NAME"), name}}));
    }

    testsupport::ScopedAppDir fApp;
};

// ExecQuery answers whether a SELECT produced a row: false for ID 99, true for ID 1. Writes answer
// true even when no row is affected, as the UPDATE of ID 99 shows. With no failure, no log file is
// created.
TEST_F(SqlTest, ExecQueryAnswers)
{
    Insert(1, QStringLiteral("a"));
    EXPECT_FALSE(ExecQuery(QStringLiteral("SELECT ID FROM ACCOUNT WHERE ID = 99")));
    EXPECT_TRUE(ExecQuery(QStringLiteral("SELECT ID FROM ACCOUNT WHERE ID = 1")));
    EXPECT_TRUE(ExecQuery(QStringLiteral("UPDATE ACCOUNT SET NAME = 'x' WHERE ID = 99")));
    EXPECT_TRUE(ExecQuery(QStringLiteral("DELETE FROM ACCOUNT WHERE ID = :ID"), TParamList{{QStringLiteral("ID"), 1}}));
    EXPECT_FALSE(QFile::exists(LogPath()));
}

TEST_F(SqlTest, EmptyTextAnswersFalseAndTouchesNothing)
{
    // Releases the connection first, so the check on HasInstance proves that blank text returns
    // false before any reconnect or logging.
    TFBConnection::InstanceFree();
    EXPECT_FALSE(ExecQuery(QString()));
    EXPECT_FALSE(ExecQuery(QStringLiteral("  \r\n ")));
    EXPECT_FALSE(TFBConnection::HasInstance());
    EXPECT_FALSE(QFile::exists(LogPath()));
}

TEST_F(SqlTest, ReadQueryValueNullWithoutRowAndFirstColumnOtherwise)
{
    // The table is still empty, so no row exists and the result is null, not zero.
    EXPECT_TRUE(ReadQueryValue(QStringLiteral("SELECT FIRST(1) 1 FROM ACCOUNT")).isNull());
    Insert(1, QStringLiteral("a"));
    Insert(2, QStringLiteral("b"));
    const QVariant one = ReadQueryValue(QStringLiteral("SELECT FIRST(1) 1 FROM ACCOUNT"));
    EXPECT_EQ(one.typeId(), QMetaType::Int);
    EXPECT_EQ(one, QVariant(1));
    // The parameter is given as "id" against :ID, so name matching ignores case.
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT NAME FROM ACCOUNT WHERE ID = :ID"),
                             TParamList{{QStringLiteral("id"), 2}}),
              QVariant(QStringLiteral("b")));
    // A NULL column of an existing row is null as well.
    Insert(3, QVariant());
    EXPECT_TRUE(ReadQueryValue(QStringLiteral("SELECT NAME FROM ACCOUNT WHERE ID = 3")).isNull());
}

TEST_F(SqlTest, FailingStatementsAreLoggedBackToBackAndRaised)
{
    const QString sql1 = QStringLiteral("SELECT NO_SUCH_COLUMN FROM ACCOUNT");
    const QString sql2 = QStringLiteral("INSERT INTO NO_SUCH_TABLE (A) VALUES (1)");
    // 102 hyphens between two CRLFs, the same separator the library writes between the server text
    // and the statement.
    const QString separator = QStringLiteral("\r\n") + QString(102, u'-') + QStringLiteral("\r\n");

    QString first;
    try {
        ExecQuery(sql1);
        FAIL() << "no error raised";
    } catch (const EDatabaseError& e) {
        first = e.Message();
    }
    // Cutting the separator and sql1 off the end leaves only the server's own text.
    ASSERT_TRUE(first.endsWith(separator + sql1));
    const QString serverText = first.left(first.size() - separator.size() - sql1.size());
    EXPECT_TRUE(serverText.contains(QStringLiteral("NO_SUCH_COLUMN"))) << serverText.toStdString();

    // With re-raise the server's own error comes back, and the log gets the same entry form.
    QString second;
    try {
        // The third argument asks for the server's error to be raised as is. The message then
        // lacks the separator, yet the log still records the full entry.
        ExecQuery(sql2, std::nullopt, true);
        FAIL() << "no error raised";
    } catch (const EDatabaseError& e) {
        second = e.Message();
    }
    EXPECT_FALSE(second.contains(separator));
    EXPECT_TRUE(second.contains(QStringLiteral("NO_SUCH_TABLE"))) << second.toStdString();

    // The first entry equals its exception message. The second is the bare message plus separator
    // and sql2, so the file is their back-to-back concatenation with nothing between entries.
    EXPECT_EQ(LogBytes(), (first + second + separator + sql2).toUtf8());

    // The failures changed nothing and the connection still works.
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT COUNT(*) FROM ACCOUNT")), QVariant(0));
}

TEST_F(SqlTest, EachStepOfAFailingStatementIsLoggedWithItsStatement)
{
    Insert(1, QStringLiteral("a"));
    Insert(2, QStringLiteral("b"));
    const QString separator = QStringLiteral("\r\n") + QString(102, u'-') + QStringLiteral("\r\n");
    // Reads on their own, writes within a unit of work.
    const auto readAll = [](const QString& sql, bool write) {
        std::optional<TTransaction> tx;
        if (write)
            tx.emplace();
        auto query = write ? tx->Open(sql, std::nullopt) : OpenQueryNoCkeck(sql);
        for (; !query->Eof(); query->Next())
            query->Field(0);
        query->Release();
    };
    struct TCase
    {
        const char* Step;
        QString Sql;
        const char* Fragment;
        bool Write;
    };
    // With rows 1 and 2 present: inserting ID 1 breaks the primary key at execute. The UPDATE goes
    // through OpenQueryNoCkeck, whose transaction is read-only. 1/(ID-1) divides by zero on the
    // first row, while 1/(ID-2) gives -1 first and fails only on the second fetch.
    const TCase cases[] = {
        {"prepare", QStringLiteral("SELECT NO_SUCH_COLUMN FROM ACCOUNT"), "NO_SUCH_COLUMN", false},
        {"execute", QStringLiteral("INSERT INTO ACCOUNT (ID) VALUES (1)"), "PRIMARY", true},
        {"execute of a write outside a unit of work", QStringLiteral("UPDATE ACCOUNT SET NAME = 'x'"), "read-only",
         false},
        {"first row", QStringLiteral("SELECT 1 / (ID - 1) FROM ACCOUNT ORDER BY ID"), "divide by zero", false},
        {"later row", QStringLiteral("SELECT 1 / (ID - 2) FROM ACCOUNT ORDER BY ID"), "divide by zero", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Step);
        const QByteArray before = LogBytes();
        try {
            readAll(c.Sql, c.Write);
            ADD_FAILURE() << "no error raised";
        } catch (const EDatabaseError& e) {
            EXPECT_TRUE(e.Message().endsWith(separator + c.Sql)) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains(QLatin1StringView(c.Fragment), Qt::CaseInsensitive))
                << e.Message().toStdString();
            // Each failing step appends exactly one entry, equal to its message.
            EXPECT_EQ(LogBytes(), before + e.Message().toUtf8());
        }
    }
    // Names are still a,b, so the refused UPDATE and the duplicate insert left nothing behind.
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT LIST(NAME) FROM ACCOUNT")), QVariant(QStringLiteral("a,b")));
}

TEST_F(SqlTest, NullValuesBindSqlNullAndUnknownNamesAreSkipped)
{
    // Both an invalid QVariant and a null QString bind SQL NULL. NOT_THERE matches no :name and is
    // skipped without error.
    ASSERT_TRUE(ExecQuery(QStringLiteral("INSERT INTO ACCOUNT (ID, NAME, CODE) VALUES (:ID, :NAME, :CODE)"),
                          TParamList{{QStringLiteral("ID"), 1},
                                     {QStringLiteral("NAME"), QVariant()},
                                     {QStringLiteral("CODE"), QVariant(QMetaType(QMetaType::QString))},
                                     {QStringLiteral("NOT_THERE"), QStringLiteral("ignored")}}));
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT COUNT(*) FROM ACCOUNT WHERE NAME IS NULL AND CODE IS NULL")),
              QVariant(1));

    // A name listed but not set stays NULL too; the empty list turns parsing on.
    ASSERT_TRUE(ExecQuery(QStringLiteral("INSERT INTO ACCOUNT (ID, NAME) VALUES (2, :NAME)"), TParamList{}));
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT COUNT(*) FROM ACCOUNT WHERE NAME IS NULL")), QVariant(2));

    auto query = PrepareQueryWithCheck(QStringLiteral("SELECT ID FROM ACCOUNT WHERE ID = :ID OR ID = :ID + 1"),
                                       TParamList{{QStringLiteral("ID"), 1}});
    // :ID appears twice, and the lookup, again case-insensitive, answers the first position, 0. A
    // name absent from the statement answers -1.
    EXPECT_EQ(query->FindParamByName(QStringLiteral("id")), 0);
    EXPECT_EQ(query->FindParamByName(QStringLiteral("NAME")), -1);
    query->ExecQuery();
    int rows = 0;
    for (; !query->Eof(); query->Next())
        ++rows;
    // With ID = 1 both conditions match, ID 1 and ID 1 + 1, so the rows from both earlier inserts
    // come back.
    EXPECT_EQ(rows, 2);
    query->Release();
}

TEST_F(SqlTest, ValuesWithQuotesAreStoredAsTyped)
{
    // Quotes, a :name and statement text travel only as a bound value. Finding it again by
    // equality, with the count still 1, shows none of it was run as SQL.
    const QString hostile = QStringLiteral("O'Brien's \"x\" :ID '; DROP TABLE ACCOUNT; --");
    Insert(1, hostile);
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT NAME FROM ACCOUNT WHERE NAME = :NAME"),
                             TParamList{{QStringLiteral("NAME"), hostile}}),
              QVariant(hostile));
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT COUNT(*) FROM ACCOUNT")), QVariant(1));
}

TEST_F(SqlTest, CyrillicRoundTrip)
{
    const QString name = QStringLiteral("Иван Петров – ЖЪЩ ёѝ");
    Insert(1, name);
    ASSERT_TRUE(ExecQuery(QStringLiteral("UPDATE ACCOUNT SET CODE = :C WHERE ID = 1"),
                          TParamList{{QStringLiteral("C"), QStringLiteral("ЯЮ")}}));
    auto query = OpenQueryNoCkeck(QStringLiteral("SELECT NAME, CODE FROM ACCOUNT WHERE NAME = 'Иван Петров – ЖЪЩ ёѝ'"));
    ASSERT_FALSE(query->Eof());
    EXPECT_EQ(query->FieldByName(QStringLiteral("name")), QVariant(name));
    // FieldByName ignores case, and the CHAR(8) value comes back without its padding.
    EXPECT_EQ(query->FieldByName(QStringLiteral("CODE")), QVariant(QStringLiteral("ЯЮ"))); // CHAR trimmed
    // The CHAR column and the VARCHAR column at index 0 each report their own fixed type code.
    EXPECT_EQ(query->FieldIBSqlType(query->FindField(QStringLiteral("CODE"))), 452);
    EXPECT_EQ(query->FieldIBSqlType(0), 448);
    EXPECT_THROW(query->FieldByName(QStringLiteral("MISSING")), EDatabaseError);
    query->Release();
}

TEST_F(SqlTest, ReturningIdFromGeneratorTrigger)
{
    ASSERT_TRUE(ExecQuery(QStringLiteral("CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))")));
    ASSERT_TRUE(ExecQuery(QStringLiteral("CREATE GENERATOR GEN_ITEMS_ID")));
    ASSERT_TRUE(
        ExecQuery(QStringLiteral("CREATE TRIGGER ITEMS_BI FOR ITEMS ACTIVE BEFORE INSERT POSITION 0 AS BEGIN "
                                 "IF (NEW.ID IS NULL OR NEW.ID = 0) THEN NEW.ID = GEN_ID(GEN_ITEMS_ID, 1); END")));
    const QString insert = QStringLiteral("INSERT INTO ITEMS (ID, NAME) VALUES (:ID, :NAME) RETURNING ID");
    const auto stored = [&insert](const TParamList& params) {
        TTransaction tx;
        const QVariant id = tx.ReadValue(insert, params);
        tx.Commit();
        return id;
    };
    // The trigger replaces a NULL or 0 ID with the next generator value, and RETURNING hands it
    // back: 1, then 2. NAME is VARCHAR, so the integers 1 and 2 are stored as text.
    EXPECT_EQ(stored(TParamList{{QStringLiteral("ID"), QVariant()}, {QStringLiteral("NAME"), 1}}), QVariant(1));
    EXPECT_EQ(stored(TParamList{{QStringLiteral("ID"), 0}, {QStringLiteral("NAME"), 2}}), QVariant(2));
    // Only ID is given, so :NAME binds NULL and COALESCE shows it as '-', giving 1=1,2=2,3=-.
    EXPECT_TRUE(ExecQuery(insert, TParamList{{QStringLiteral("ID"), 0}}));
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT LIST(ID || '=' || COALESCE(NAME, '-'), ',') FROM ITEMS")),
              QVariant(QStringLiteral("1=1,2=2,3=-")));
}

TEST_F(SqlTest, ExecuteBlockWithHeaderParameterReturnsRow)
{
    Insert(1, QStringLiteral("a"));
    Insert(2, QStringLiteral("b"));
    // Only the header's :X and :P are parameters. :Z, :X and :P in the body are block variables.
    // With two rows, Y = 4 * 10 + 2 = 42.
    const QString sql = QStringLiteral(
        "EXECUTE BLOCK (X INTEGER = :X, P VARCHAR(20) = :P) RETURNS (Y INTEGER, S VARCHAR(40)) AS "
        "DECLARE VARIABLE Z INTEGER; "
        "BEGIN SELECT COUNT(*) FROM ACCOUNT INTO :Z; Y = :X * 10 + :Z; S = :P || ' от блока'; SUSPEND; END");
    auto query = OpenQuery(sql, TParamList{{QStringLiteral("X"), 4}, {QStringLiteral("P"), QStringLiteral("ред")}});
    ASSERT_FALSE(query->Eof());
    EXPECT_TRUE(query->IsSelect());
    EXPECT_EQ(query->FieldByName(QStringLiteral("Y")), QVariant(42));
    EXPECT_EQ(query->FieldByName(QStringLiteral("S")), QVariant(QStringLiteral("ред от блока")));
    // One SUSPEND yields one row, so Next reports no further row and Eof turns true.
    EXPECT_FALSE(query->Next());
    EXPECT_TRUE(query->Eof());
    query->Release();
}

TEST_F(SqlTest, ReconnectsAfterInstanceFree)
{
    Insert(1, QStringLiteral("kept"));
    const QString info = TFBConnection::ReadDatabaseInfo();
    // The info text begins with the on-disk structure version as digits.digits followed by more
    // text, and it names the engine.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^ODS : \\d+\\.\\d+ \\S")).match(info).hasMatch())
        << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("Firebird"))) << info.toStdString();

    // Made but not yet executed before the release, it still runs once a later call has
    // reconnected.
    auto stale = PrepareQuery(QStringLiteral("SELECT NAME FROM ACCOUNT"));
    TFBConnection::InstanceFree();
    EXPECT_FALSE(TFBConnection::HasInstance());
    EXPECT_EQ(TFBConnection::ReadDatabaseInfo(), kNotConnected);
    TFBConnection::InstanceFree(); // twice is harmless

    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT NAME FROM ACCOUNT WHERE ID = 1")),
              QVariant(QStringLiteral("kept")));
    EXPECT_TRUE(TFBConnection::HasInstance());
    // A statement made before the release must not touch the new attachment's handles through stale ones.
    stale->ExecQuery();
    EXPECT_EQ(stale->Field(0), QVariant(QStringLiteral("kept")));
    stale->Release();

    auto prepared = PrepareQuery(QStringLiteral("SELECT NAME FROM ACCOUNT"));
    // Explicitly prepared on the old attachment, this statement does not follow the reconnect and
    // raises instead.
    prepared->Prepare();
    TFBConnection::InstanceFree();
    EXPECT_THROW(prepared->ExecQuery(), EDatabaseError);
    prepared->Release();
}

TEST_F(SqlTest, BulkWorkInOneTransactionCommitsOrRollsBackAsAWhole)
{
    const QString sql = QStringLiteral("UPDATE OR INSERT INTO ACCOUNT (ID, NAME) VALUES (:ID, :NAME) MATCHING (ID)");
    // SetParamByName on a prepared statement allows re-executing it without parsing again.
    const auto run = [](TFBQuery& query, int from, int to) {
        for (int id = from; id < to; ++id) {
            query.SetParamByName(QStringLiteral("ID"), id);
            query.SetParamByName(QStringLiteral("NAME"), QStringLiteral("ред %1").arg(id));
            query.ExecQuery();
        }
    };
    {
        TTransaction tx;
        auto query = tx.Prepare(sql, TParamList{});
        run(*query, 0, 50);
        // Fifty rows written and rolled back leave none.
        tx.Rollback();
    }
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT COUNT(*) FROM ACCOUNT")), QVariant(0));
    TTransaction tx;
    auto query = tx.Prepare(sql, TParamList{});
    run(*query, 0, 50);
    // IDs 25 to 49 are updated rather than added, so 0–49 and 25–74 leave 75 distinct rows, each
    // with its last name.
    run(*query, 25, 75);
    tx.Commit();
    query->Release();
    // Releasing the connection before reading shows the rows were committed, not merely visible in
    // the old attachment.
    TFBConnection::InstanceFree();
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT COUNT(*) FROM ACCOUNT")), QVariant(75));
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT NAME FROM ACCOUNT WHERE ID = 74")),
              QVariant(QStringLiteral("ред 74")));
}

TEST_F(SqlTest, ConversionErrorIsLoggedWithItsStatement)
{
    const QString sql = QStringLiteral("INSERT INTO ACCOUNT (ID) VALUES (:ID)");
    // Text that cannot become an INTEGER fails while the statement runs, and the log entry carries
    // the offending value and ends with the statement.
    EXPECT_THROW(ExecQuery(sql, TParamList{{QStringLiteral("ID"), QStringLiteral("едно")}}), EDatabaseError);
    const QString log = QString::fromUtf8(LogBytes());
    EXPECT_TRUE(log.contains(QStringLiteral("едно")));
    EXPECT_TRUE(log.endsWith(sql));
}

TEST_F(SqlTest, FailedCommitIsRolledBackLoggedAndRaised)
{
    // A commit trigger that refuses is the way to make the server reject a commit on demand.
    ASSERT_TRUE(ExecQuery(QStringLiteral("CREATE EXCEPTION E_REFUSED 'refused by commit trigger'")));
    // The trigger fires at commit, so the INSERT itself succeeds and only ExecQuery's own commit
    // is refused.
    ASSERT_TRUE(ExecQuery(
        QStringLiteral("CREATE TRIGGER REFUSE_BAD ACTIVE ON TRANSACTION COMMIT AS BEGIN "
                       "IF (EXISTS (SELECT 1 FROM ACCOUNT WHERE NAME = 'bad')) THEN EXCEPTION E_REFUSED; END")));
    Insert(1, QStringLiteral("good"));

    const QString sql = QStringLiteral("INSERT INTO ACCOUNT (ID, NAME) VALUES (2, 'bad')");
    try {
        ExecQuery(sql);
        FAIL() << "a refused commit was reported as success";
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("E_REFUSED"))) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().endsWith(sql));
        // The log was empty before, so it now holds exactly this one entry.
        EXPECT_EQ(LogBytes(), e.Message().toUtf8());
    }
    // The refused row is gone, the earlier work is kept, and the connection goes on.
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT LIST(NAME) FROM ACCOUNT")), QVariant(QStringLiteral("good")));

    // Work not committed when the connection ends is rolled back, never committed on the way out.
    TTransaction pending;
    // Left uncommitted on purpose. InstanceFree rolls it back without writing to the log.
    pending.Exec(QStringLiteral("UPDATE ACCOUNT SET NAME = 'changed'"));
    const qsizetype logged = LogBytes().size();
    TFBConnection::InstanceFree();
    EXPECT_EQ(LogBytes().size(), logged);
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT LIST(NAME) FROM ACCOUNT")), QVariant(QStringLiteral("good")));
}

int Count(const QString& where = QStringLiteral("1 = 1"))
{
    // The default condition counts every row. A null result from toInt would read as 0.
    return ReadQueryValue(QStringLiteral("SELECT COUNT(*) FROM ACCOUNT WHERE ") + where).toInt();
}

TEST_F(SqlTest, ScopeStoresNothingUnlessCommitted)
{
    const QString insert = QStringLiteral("INSERT INTO ACCOUNT (ID, NAME) VALUES (:ID, :NAME)");
    const auto params = [](const QVariant& id) {
        return TParamList{{QStringLiteral("ID"), id}, {QStringLiteral("NAME"), QStringLiteral("ред")}};
    };
    struct TCase
    {
        const char* What;
        std::function<void(TTransaction&)> End;
    };
    // Each way of ending the scope without a commit. In the first, a NULL ID breaks NOT NULL, and
    // the scope is left after the failure.
    const TCase cases[] = {
        {"the last statement fails",
         [&](TTransaction& tx) { EXPECT_THROW(tx.Exec(insert, params(QVariant())), EDatabaseError); }},
        {"an early return", [](TTransaction&) {}},
        {"an explicit rollback", [](TTransaction& tx) { tx.Rollback(); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        {
            TTransaction tx;
            EXPECT_TRUE(tx.Exec(insert, params(1)));
            auto returning =
                tx.Open(QStringLiteral("UPDATE ACCOUNT SET NAME = 'нов' WHERE ID = 1 RETURNING ID"), TParamList{});
            // Inside the scope, RETURNING and a later read both see the scope's own uncommitted
            // writes.
            EXPECT_EQ(returning->Field(0), QVariant(1));
            returning->Release();
            EXPECT_EQ(tx.ReadValue(QStringLiteral("SELECT NAME FROM ACCOUNT WHERE ID = 1")),
                      QVariant(QStringLiteral("нов")));
            c.End(tx);
        }
        EXPECT_EQ(Count(), 0);
    }

    TTransaction tx;
    tx.Exec(insert, params(1));
    tx.Exec(insert, params(2));
    tx.Commit();
    // A successful Commit ends the scope, and any later Exec or Commit raises instead of opening a
    // new one.
    EXPECT_FALSE(tx.Active());
    EXPECT_EQ(Count(), 2);
    // A scope that is over takes no more statements.
    EXPECT_THROW(tx.Exec(insert, params(3)), EDatabaseError);
    EXPECT_THROW(tx.Commit(), EDatabaseError);
    EXPECT_EQ(Count(), 2);
}

TEST_F(SqlTest, StatementsOutsideAScopeNeitherCommitNorSeeItsWork)
{
    Insert(1, QStringLiteral("a"));
    {
        TTransaction tx;
        tx.Exec(QStringLiteral("INSERT INTO ACCOUNT (ID, NAME) VALUES (2, 'first')"));
        // Helpers in between: each reads or writes in a transaction of its own.
        EXPECT_EQ(Count(), 1);
        // Row 1 is not held by the scope, so the helper's update commits on its own and survives
        // the later rollback.
        EXPECT_TRUE(ExecQuery(QStringLiteral("UPDATE ACCOUNT SET NAME = 'b' WHERE ID = 1")));
        auto rows = OpenQuery(QStringLiteral("SELECT ID FROM ACCOUNT ORDER BY ID"), std::nullopt);
        EXPECT_EQ(rows->Field(0), QVariant(1));
        EXPECT_FALSE(rows->Next());
        rows->Release();
        EXPECT_TRUE(ReadQueryValue(QStringLiteral("SELECT NAME FROM ACCOUNT WHERE ID = 2")).isNull());

        // Another scope sees none of it either.
        TTransaction reader(TFBAccess::ReadOnly);
        EXPECT_EQ(reader.ReadValue(QStringLiteral("SELECT COUNT(*) FROM ACCOUNT")), QVariant(1));
        EXPECT_THROW(reader.Exec(QStringLiteral("DELETE FROM ACCOUNT")), EDatabaseError);

        tx.Exec(QStringLiteral("INSERT INTO ACCOUNT (ID, NAME) VALUES (3, 'second')"));
        // The scope sees its own two inserts plus row 1.
        EXPECT_EQ(tx.ReadValue(QStringLiteral("SELECT COUNT(*) FROM ACCOUNT")), QVariant(3));
    }
    // Neither write of the scope is there; the helper's own write is.
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT NAME FROM ACCOUNT WHERE ID = 1")), QVariant(QStringLiteral("b")));
}

TEST_F(SqlTest, RecordHeldByAnotherScopeRaisesLockConflict)
{
    Insert(1, QStringLiteral("a"));
    const QString update = QStringLiteral("UPDATE ACCOUNT SET NAME = :NAME WHERE ID = 1");
    TTransaction holder;
    holder.Exec(update, TParamList{{QStringLiteral("NAME"), QStringLiteral("holder")}});

    TTransaction other;
    // Row 1 is held by holder's uncommitted update. Both Exec forms, with and without re-raise,
    // and a helper's DELETE each get ELockConflict.
    const std::function<void()> attempts[] = {
        [&] {
            other.Exec(update, TParamList{{QStringLiteral("NAME"), QStringLiteral("other")}});
        },
        [&] {
            other.Exec(update, TParamList{{QStringLiteral("NAME"), QStringLiteral("other")}}, true);
        },
        [&] { ExecQuery(QStringLiteral("DELETE FROM ACCOUNT WHERE ID = 1")); },
    };
    for (const auto& attempt : attempts) {
        const qsizetype logged = LogBytes().size();
        try {
            attempt();
            ADD_FAILURE() << "no conflict";
        } catch (const ELockConflict& e) {
            // Logged as any failed statement.
            const QString entry = QString::fromUtf8(LogBytes().mid(logged));
            EXPECT_TRUE(entry.contains(QStringLiteral("\r\n") + QString(102, u'-') + QStringLiteral("\r\n")))
                << entry.toStdString();
            // The log entry contains the message's first line and the separator, like any failed
            // statement's entry.
            EXPECT_TRUE(entry.contains(e.Message().section(QStringLiteral("\r\n"), 0, 0))) << entry.toStdString();
        }
    }
    holder.Commit();
    // other stays usable after its failed attempts. Once holder commits, its update goes through
    // and wins.
    other.Exec(update, TParamList{{QStringLiteral("NAME"), QStringLiteral("other")}});
    other.Commit();
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT NAME FROM ACCOUNT WHERE ID = 1")),
              QVariant(QStringLiteral("other")));
}

TEST_F(SqlTest, RefusedScopeCommitStoresNothing)
{
    ASSERT_TRUE(ExecQuery(QStringLiteral("CREATE EXCEPTION E_REFUSED 'refused by commit trigger'")));
    ASSERT_TRUE(ExecQuery(
        QStringLiteral("CREATE TRIGGER REFUSE_BAD ACTIVE ON TRANSACTION COMMIT AS BEGIN "
                       "IF (EXISTS (SELECT 1 FROM ACCOUNT WHERE NAME = 'bad')) THEN EXCEPTION E_REFUSED; END")));
    TTransaction tx;
    tx.Exec(QStringLiteral("INSERT INTO ACCOUNT (ID, NAME) VALUES (1, 'good')"));
    tx.Exec(QStringLiteral("INSERT INTO ACCOUNT (ID, NAME) VALUES (2, 'bad')"));
    try {
        // A refused scope commit rolls back both rows, the good one too, and leaves the scope
        // inactive.
        tx.Commit();
        FAIL() << "a refused commit was reported as success";
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("E_REFUSED"))) << e.Message().toStdString();
    }
    EXPECT_FALSE(tx.Active());
    EXPECT_EQ(Count(), 0);
}

TEST_F(SqlTest, ReleasingTheConnectionRollsBackOpenScopes)
{
    TTransaction tx;
    tx.Exec(QStringLiteral("INSERT INTO ACCOUNT (ID, NAME) VALUES (1, 'pending')"));
    // Prepared inside the scope, it is tied to that scope's transaction, and it raises once the
    // connection has been released.
    auto later = tx.Prepare(QStringLiteral("INSERT INTO ACCOUNT (ID) VALUES (2)"));
    TFBConnection::InstanceFree();
    EXPECT_FALSE(tx.Active());
    EXPECT_THROW(later->ExecQuery(), EDatabaseError);
    EXPECT_THROW(tx.Commit(), EDatabaseError);
    EXPECT_EQ(Count(), 0);
}

TEST_F(SqlTest, LockFolderDefaultsToOneTheUserOwns)
{
    // Another process without FIREBIRD_LOCK: the engine must not fall back to the shared /tmp/firebird.
    const QString other = fApp.File(QStringLiteral("other.fdb"));
    // A second database, so the helper process holds a file of its own and not the one this
    // process has open.
    TFBDatabase::Create({other, QStringLiteral("SYSDBA"), QString()});
    const QString runtime = fApp.File(QStringLiteral("runtime"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("FIREBIRD_LOCK"));
    // The runtime folder lies inside the application folder, so after the helper attaches the
    // engine's lock folder can be found under it.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);

    QProcess holder;
    holder.setProcessEnvironment(env);
    // The helper attaches, runs one query and prints "ready", then waits until its standard input
    // closes. Reading that line means the attachment is live.
    holder.start(QStringLiteral(DB_HOLD_HELPER), {other});
    ASSERT_TRUE(holder.waitForStarted());
    ASSERT_TRUE(holder.waitForReadyRead(60000)) << holder.readAllStandardError().toStdString();
    EXPECT_EQ(holder.readLine().trimmed(), QByteArray("ready"));
    EXPECT_TRUE(QDir(runtime + QStringLiteral("/firebird")).exists());
    // Closing the helper's input makes it detach and exit 0. The timeouts allow 60 seconds for
    // each step.
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(60000));
    EXPECT_EQ(holder.exitCode(), 0);
}

// Connection failures: the bare server message is logged, a clear EDatabaseError raised, no instance kept, and
// every later call tries again.
class SqlConnectFailureTest : public SqlTest
{
protected:
    void SetUp() override
    {
        SqlTest::SetUp();
        // The database and ACCOUNT table from the base SetUp stay on disk. Only the instance is
        // released, so the next call must connect anew.
        TFBConnection::InstanceFree();
    }

    // Runs a trivial query that has to connect first. It expects a non-empty EDatabaseError with
    // no instance kept afterwards, and returns the message for log comparisons.
    QString ExpectConnectFailure()
    {
        QString message;
        try {
            ExecQuery(QStringLiteral("SELECT 1 FROM RDB$DATABASE"));
            ADD_FAILURE() << "no error raised";
        } catch (const EDatabaseError& e) {
            message = e.Message();
        }
        EXPECT_FALSE(message.isEmpty());
        EXPECT_FALSE(TFBConnection::HasInstance());
        EXPECT_EQ(TFBConnection::ReadDatabaseInfo(), kNotConnected);
        return message;
    }

    QString DatabaseFile() const { return LocalDatabaseFile(); }
};

TEST_F(SqlConnectFailureTest, FileThatIsNotADatabase)
{
    ASSERT_TRUE(QFile::remove(DatabaseFile()));
    QFile junk(DatabaseFile());
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // 40000 bytes of 'x' replace the database, so the file exists but cannot be attached.
    junk.write(QByteArray(40000, 'x'));
    junk.close();

    const QString message = ExpectConnectFailure();
    EXPECT_EQ(LogBytes(), message.toUtf8());
    const QString again = ExpectConnectFailure();
    // The failed call kept no instance, so the second call tries again and appends its own bare
    // message directly after the first.
    EXPECT_EQ(LogBytes(), (message + again).toUtf8());
}

TEST_F(SqlConnectFailureTest, MissingFile)
{
    ASSERT_TRUE(QFile::remove(DatabaseFile()));
    const QString message = ExpectConnectFailure();
    EXPECT_EQ(LogBytes(), message.toUtf8());
}

TEST_F(SqlConnectFailureTest, DatabaseHeldByAnotherProcess)
{
    QProcess holder;
    // The helper holds the database exclusively until its input closes, so connecting from this
    // process fails.
    holder.start(QStringLiteral(DB_HOLD_HELPER), {DatabaseFile()});
    ASSERT_TRUE(holder.waitForStarted());
    ASSERT_TRUE(holder.waitForReadyRead(60000)) << holder.readAllStandardError().toStdString();
    ASSERT_EQ(holder.readLine().trimmed(), QByteArray("ready"));

    const QString message = ExpectConnectFailure();
    EXPECT_EQ(LogBytes(), message.toUtf8());

    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(60000));
    EXPECT_EQ(holder.exitCode(), 0) << holder.readAllStandardError().toStdString();

    // Once the other process lets go, the next call connects.
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT COUNT(*) FROM ACCOUNT")), QVariant(0));
}

} // namespace
