/*
 * Exercises the Firebird wrapper against a real database file made for each test. It covers value
 * conversion for each column type in both directions, and errors raised with the server's text
 * while statements and the attachment stay usable. It also covers cursors that close when their
 * transaction ends, separate transactions and what each sees, lock conflicts as their own
 * exception, and what Detach commits. Each test gets a fresh application folder, creates and
 * attaches T.FDB there, and starts from one committed row with ID 1 that the counts below build
 * on. Statements run in the attachment's own transaction unless a TFBTransaction is passed.
 */
#include "db/FBDatabase.h"

#include "TestSupport.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTime>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace {

// A new database of its own in a fresh application folder, attached directly (no shared connection).
class FBDatabaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fParams = {fApp.File(QStringLiteral("T.FDB")), QStringLiteral("SYSDBA"), QString()};
        TFBDatabase::Create(fParams);
        fDb = TFBDatabase::Attach(fParams);
        fDb->ExecuteImmediate(QStringLiteral(
            "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, S SMALLINT, I INTEGER, B BIGINT, D DOUBLE PRECISION, "
            "F FLOAT, N NUMERIC(15,2), DT DATE, TS TIMESTAMP, TM TIME, BO BOOLEAN, C CHAR(10), V VARCHAR(20), "
            "BT BLOB SUB_TYPE TEXT, BB BLOB SUB_TYPE BINARY, O VARCHAR(8) CHARACTER SET OCTETS)"));
        // The new table must be committed before rows go into it; CommitRetaining keeps the own
        // transaction open for the next statement.
        fDb->CommitRetaining();
        fDb->ExecuteImmediate(QStringLiteral("INSERT INTO T (ID) VALUES (1)"));
        // Committing row 1 makes it the state that every later Rollback returns to, so tests can
        // expect counts of 1 or 2 afterwards.
        fDb->CommitRetaining();
    }

    // Stores value in column of row 1 and reads it back.
    QVariant RoundTrip(const QString& column, const QVariant& value, int* type = nullptr)
    {
        // Update and select run in the own transaction without a commit, so the select sees the
        // stored value as the server converted it. When given, type receives the column's SQL type
        // code.
        auto update = fDb->Prepare(QStringLiteral("UPDATE T SET %1 = ? WHERE ID = 1").arg(column));
        update->SetParam(0, value);
        update->Execute();
        auto select = fDb->Prepare(QStringLiteral("SELECT %1 FROM T WHERE ID = 1").arg(column));
        select->Execute();
        EXPECT_FALSE(select->Eof());
        if (type)
            *type = select->FieldIBSqlType(0);
        return select->Value(0);
    }

    testsupport::ScopedAppDir fApp;
    TFBConnectParams fParams;
    std::unique_ptr<TFBDatabase> fDb;
};

struct TTypeCase
{
    const char* Column;
    QVariant Input;
    QVariant Expected;
    int SqlType;
};

TEST_F(FBDatabaseTest, ValuesConvertToAndFromEveryColumnType)
{
    // Thirty thousand Cyrillic letters plus a tail, so a cut-off end or a wrong character set
    // shows in the comparison.
    const QString longText = QString(30000, QChar(u'Ж')) + QStringLiteral("край");
    // 70000 bytes, more than 65535, cycling through byte values with zeros included, so any
    // dropped, shifted or zero-truncated byte changes the result.
    QByteArray binary(70000, '\0');
    for (int i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<char>(i % 251);
    // Milliseconds are included, so the timestamp must keep sub-second precision.
    const QDateTime stamp(QDate(2024, 1, 31), QTime(13, 45, 7, 123));

    // Inputs of another type are converted on the way in. Text is parsed (" 42 " is trimmed), 3.6
    // into INTEGER rounds to 4, a date into TIMESTAMP becomes its midnight, 0 into BOOLEAN is
    // false, and 15 into VARCHAR is "15". N reports the same type code as the BIGINT column B, yet
    // reads back as a double.
    const TTypeCase cases[] = {
        {"S", 12, 12, 500},
        {"S", QStringLiteral("-7"), -7, 500},
        {"I", QStringLiteral(" 42 "), 42, 496},
        {"I", 3.6, 4, 496},
        {"B", qint64(1) << 40, qint64(1) << 40, 580},
        {"D", 1.25, 1.25, 480},
        {"D", QStringLiteral("2.5"), 2.5, 480},
        {"N", 12.5, 12.5, 580},
        {"N", QStringLiteral("7.05"), 7.05, 580},
        {"DT", QDate(2024, 2, 29), QDate(2024, 2, 29), 570},
        {"DT", QStringLiteral("2023-12-01"), QDate(2023, 12, 1), 570},
        {"TS", stamp, stamp, 510},
        {"TS", QDate(2020, 5, 6), QDate(2020, 5, 6).startOfDay(), 510},
        {"TM", QTime(8, 30, 15), QTime(8, 30, 15), 560},
        {"BO", true, true, 32764},
        {"BO", 0, false, 32764},
        {"C", QStringLiteral("ab"), QStringLiteral("ab"), 452},
        {"V", QStringLiteral("Жълт"), QStringLiteral("Жълт"), 448},
        {"V", 15, QStringLiteral("15"), 448},
        // A floating value into text is a plain decimal, never an exponent.
        {"V", 1000000.0, QStringLiteral("1000000"), 448},
        {"V", 0.0001, QStringLiteral("0.0001"), 448},
        {"V", QVariant(), QVariant(), 448},
        {"BT", longText, longText, 520},
        {"BB", binary, binary, 520},
        {"O", QByteArray("\x00\x01\xff", 3), QByteArray("\x00\x01\xff", 3), 448},
    };
    for (const TTypeCase& c : cases) {
        SCOPED_TRACE(std::string(c.Column) + " <- " + c.Input.toString().left(40).toStdString());
        int type = 0;
        const QVariant got = RoundTrip(QString::fromLatin1(c.Column), c.Input, &type);
        EXPECT_EQ(type, c.SqlType);
        if (c.Expected.typeId() == QMetaType::Double) {
            ASSERT_EQ(got.typeId(), QMetaType::Double);
            EXPECT_NEAR(got.toDouble(), c.Expected.toDouble(), 1e-9);
        } else {
            // Type is checked apart from value, so text read back where bytes were stored, or the
            // reverse, fails.
            EXPECT_EQ(got.typeId(), c.Expected.typeId());
            EXPECT_EQ(got, c.Expected);
        }
    }
}

TEST_F(FBDatabaseTest, BadValuesRaiseAndTheStatementStaysUsable)
{
    // One prepared statement is reused across all the failures, which proves that a failed Execute
    // leaves it able to run again with new parameters.
    auto update = fDb->Prepare(QStringLiteral("UPDATE T SET V = ?, S = ? WHERE ID = 1"));
    ASSERT_EQ(update->ParamCount(), 2);

    struct TBad
    {
        QVariant V;
        QVariant S;
        const char* Fragment;
    };
    // Each row fails differently: 21 characters into VARCHAR(20), text that is no number into
    // SMALLINT, and 70000, beyond SMALLINT's range. The message must name the cause or the bad
    // value.
    const TBad bad[] = {
        {QString(21, u'x'), 1, "truncation"}, // judged by the server, not cut by us
        {QStringLiteral("ok"), QStringLiteral("abc"), "abc"},
        {QStringLiteral("ok"), 70000, "70000"},
    };
    for (const TBad& b : bad) {
        update->SetParam(0, b.V);
        update->SetParam(1, b.S);
        try {
            update->Execute();
            ADD_FAILURE() << "no error for " << b.Fragment;
        } catch (const EDatabaseError& e) {
            EXPECT_TRUE(e.Message().contains(QLatin1StringView(b.Fragment))) << e.Message().toStdString();
        }
    }
    // The limit of twenty counts characters, not bytes: twenty Cyrillic letters take forty bytes
    // in UTF-8 and still fit.
    update->SetParam(0, QString(20, u'Щ'));
    update->SetParam(1, 5);
    update->Execute();
    auto select = fDb->Prepare(QStringLiteral("SELECT V, S FROM T WHERE ID = 1"));
    select->Execute();
    EXPECT_EQ(select->Value(0), QVariant(QString(20, u'Щ')));
    EXPECT_EQ(select->Value(1), QVariant(5));
    // Index 2 lies past both the two parameters and the two selected columns, and both calls
    // raise.
    EXPECT_THROW(update->SetParam(2, 1), EDatabaseError);
    EXPECT_THROW(select->Value(2), EDatabaseError);
}

TEST_F(FBDatabaseTest, ServerErrorsCarryTheServerText)
{
    try {
        // A syntax error surfaces at Prepare, with the server's own wording.
        fDb->Prepare(QStringLiteral("SELEC 1 FROM T"));
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("Token unknown"))) << e.Message().toStdString();
    }
    // Row 1 already exists, so this insert breaks the primary key.
    EXPECT_THROW(fDb->ExecuteImmediate(QStringLiteral("INSERT INTO T (ID) VALUES (1)")), EDatabaseError);
    EXPECT_THROW(TFBDatabase::Create(fParams), EDatabaseError); // the file exists
    // Attaching a file that does not exist raises instead of creating the file.
    EXPECT_THROW(TFBDatabase::Attach({fApp.File(QStringLiteral("none.fdb")), {}, {}}), EDatabaseError);
}

TEST_F(FBDatabaseTest, EachKindOfCallRaisesTheServerTextAndLeavesTheDatabaseUsable)
{
    // Row 2 lets one query fail on its first row and another on its second. The commit trigger
    // below rejects any commit that would leave a 'bad' value in T.
    fDb->ExecuteImmediate(QStringLiteral("INSERT INTO T (ID, V) VALUES (2, 'two')"));
    fDb->ExecuteImmediate(QStringLiteral("CREATE EXCEPTION E_REFUSED 'refused by commit trigger'"));
    fDb->ExecuteImmediate(
        QStringLiteral("CREATE TRIGGER REFUSE_BAD ACTIVE ON TRANSACTION COMMIT AS BEGIN "
                       "IF (EXISTS (SELECT 1 FROM T WHERE V = 'bad')) THEN EXCEPTION E_REFUSED; END"));
    // Committing the setup makes two rows with no 'bad' value the state that each Rollback below
    // returns to.
    fDb->CommitRetaining();

    // Row 1 divides by zero in the first fetch (inside Execute), row 2 in the second (inside Next).
    auto firstRow = fDb->Prepare(QStringLiteral("SELECT 1 / (ID - 1) FROM T ORDER BY ID"));
    // Row 1 gives 1 / (1 - 2) = -1 and row 2 divides by zero, so this failure comes from Next, not
    // Execute.
    auto secondRow = fDb->Prepare(QStringLiteral("SELECT 1 / (ID - 2) FROM T ORDER BY ID"));
    auto insert = fDb->Prepare(QStringLiteral("INSERT INTO T (ID) VALUES (?)"));
    // ID 1 is taken, so executing this insert fails on the primary key.
    insert->SetParam(0, 1);
    const auto markBad = [this] { fDb->ExecuteImmediate(QStringLiteral("UPDATE T SET V = 'bad' WHERE ID = 1")); };

    struct TCase
    {
        const char* Call;
        std::function<void()> Run;
        const char* Fragment;
    };
    const TCase cases[] = {
        {"Prepare", [this] { fDb->Prepare(QStringLiteral("SELECT NO_SUCH_COLUMN FROM T")); }, "NO_SUCH_COLUMN"},
        {"Execute", [&] { insert->Execute(); }, "PRIMARY"},
        {"Execute, first row", [&] { firstRow->Execute(); }, "divide by zero"},
        {"Next",
         [&] {
             secondRow->Execute();
             ASSERT_FALSE(secondRow->Eof());
             secondRow->Next();
         },
         "divide by zero"},
        {"Commit",
         [&] {
             markBad();
             fDb->Commit();
         },
         "E_REFUSED"},
        {"CommitRetaining",
         [&] {
             markBad();
             fDb->CommitRetaining();
         },
         "E_REFUSED"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Call);
        try {
            // Each call must throw EDatabaseError naming the cause. Matching ignores case, so a
            // fragment need not copy the server's capitalisation.
            c.Run();
            ADD_FAILURE() << "no error";
        } catch (const EDatabaseError& e) {
            EXPECT_TRUE(e.Message().contains(QLatin1StringView(c.Fragment), Qt::CaseInsensitive))
                << e.Message().toStdString();
        }
        // A refused commit leaves the transaction to the caller, who rolls it back.
        fDb->Rollback();
        // After each failure and rollback, the table must again hold the two committed rows and no
        // 'bad' value, so no failure leaves partial work behind.
        auto check = fDb->Prepare(QStringLiteral("SELECT COUNT(*), SUM(IIF(V = 'bad', 1, 0)) FROM T"));
        check->Execute();
        EXPECT_EQ(check->Value(0), QVariant(2));
        EXPECT_EQ(check->Value(1), QVariant(0));
    }

    // The statements that failed run again once the rows allow it.
    EXPECT_FALSE(secondRow->Next());
    // With row 2 gone, the second query's only row is 1 / (1 - 2) = -1, and ID 5 is free, so both
    // earlier failures now succeed.
    fDb->ExecuteImmediate(QStringLiteral("DELETE FROM T WHERE ID = 2"));
    secondRow->Execute();
    ASSERT_FALSE(secondRow->Eof());
    EXPECT_EQ(secondRow->Value(0), QVariant(-1));
    insert->SetParam(0, 5);
    insert->Execute();
}

TEST_F(FBDatabaseTest, ReexecutionCursorsAndTransactions)
{
    auto insert = fDb->Prepare(QStringLiteral("INSERT INTO T (ID, V) VALUES (?, ?)"));
    // Rows 2 to 4 stay uncommitted in the own transaction; the Rollback below discards them.
    for (int id = 2; id <= 4; ++id) {
        insert->SetParam(0, id);
        insert->SetParam(1, QStringLiteral("v%1").arg(id));
        insert->Execute();
        // A statement that returns no rows is at Eof right after Execute.
        EXPECT_TRUE(insert->Eof());
    }
    EXPECT_FALSE(insert->IsSelect());
    EXPECT_EQ(insert->FieldsCount(), 0);

    auto select = fDb->Prepare(QStringLiteral("SELECT ID, V AS VALUE_TEXT FROM T WHERE ID > ? ORDER BY ID"));
    EXPECT_TRUE(select->IsSelect());
    // FindField matches the alias regardless of case, and not the underlying column name V.
    EXPECT_EQ(select->FindField(QStringLiteral("value_text")), 1);
    EXPECT_EQ(select->FindField(QStringLiteral("V")), -1);
    select->SetParam(0, 1);
    select->Execute();
    QStringList seen;
    for (; !select->Eof(); select->Next())
        seen << select->Value(1).toString();
    EXPECT_EQ(seen, QStringList({QStringLiteral("v2"), QStringLiteral("v3"), QStringLiteral("v4")}));
    // Past the last row, Next keeps answering false.
    EXPECT_FALSE(select->Next());

    // A hard rollback ends the transaction; the next statement starts a new one.
    select->Execute();
    // Rollback ends the transaction even with a cursor open. The next Execute then starts a
    // transaction on its own, as InTransaction shows.
    fDb->Rollback();
    EXPECT_FALSE(fDb->InTransaction());
    select->SetParam(0, 0);
    select->Execute();
    EXPECT_TRUE(fDb->InTransaction());
    ASSERT_FALSE(select->Eof());
    EXPECT_EQ(select->Value(0), QVariant(1)); // only the committed row survived
    EXPECT_FALSE(select->Next());
}

TEST_F(FBDatabaseTest, IndependentTransactionsSeeOnlyCommittedWorkOfOthers)
{
    // Two transactions besides the attachment's own. The writer's uncommitted rows stay invisible
    // to the reader until the writer commits.
    auto writer = fDb->BeginTransaction(TFBAccess::ReadWrite);
    auto reader = fDb->BeginTransaction(TFBAccess::ReadOnly);
    auto insert = fDb->Prepare(*writer, QStringLiteral("INSERT INTO T (ID, BT) VALUES (?, ?)"));
    auto count = fDb->Prepare(*reader, QStringLiteral("SELECT COUNT(*) FROM T"));
    // The count statement is prepared in the reader but runs in whichever transaction is passed,
    // so one statement compares both views.
    const auto rows = [&count](TFBTransaction& tra) {
        count->Execute(tra);
        return count->Value(0).toInt();
    };
    insert->SetParam(0, 2);
    insert->SetParam(1, QStringLiteral("дълъг текст"));
    insert->Execute(*writer);
    // The writer sees its own insert (2 rows), while the reader still sees only the committed row.
    EXPECT_EQ(rows(*writer), 2);
    EXPECT_EQ(rows(*reader), 1);
    fDb->ExecuteImmediate(QStringLiteral("INSERT INTO T (ID) VALUES (3)")); // the own transaction, not committed
    EXPECT_EQ(rows(*reader), 1);
    EXPECT_THROW(fDb->ExecuteImmediate(*reader, QStringLiteral("DELETE FROM T")), EDatabaseError); // read-only

    // A blob is read through the transaction of the row it came with.
    auto blob = fDb->Prepare(*writer, QStringLiteral("SELECT BT FROM T WHERE ID = 2"));
    blob->Execute(*writer);
    EXPECT_EQ(blob->Value(0), QVariant(QStringLiteral("дълъг текст")));

    // Ending a transaction closes the cursors that run in it; the statement runs again in another one.
    auto all = fDb->Prepare(*writer, QStringLiteral("SELECT ID FROM T ORDER BY ID"));
    all->Execute(*writer);
    ASSERT_FALSE(all->Eof());
    // Commit ends the writer. Its open cursor then reads as finished, the blob value it produced
    // turns null, and any further use of writer raises.
    writer->Commit();
    EXPECT_FALSE(writer->Active());
    EXPECT_TRUE(all->Eof());
    EXPECT_FALSE(all->Next());
    EXPECT_EQ(blob->Value(0), QVariant());
    EXPECT_THROW(insert->Execute(*writer), EDatabaseError);
    EXPECT_THROW(writer->Commit(), EDatabaseError);
    // The reader now counts the writer's row, so it sees commits made after it began.
    EXPECT_EQ(rows(*reader), 2);

    // Destroying an active transaction rolls it back.
    {
        // The row goes in through a transaction that is destroyed, still active, at the end of
        // this scope.
        auto dropped = fDb->BeginTransaction(TFBAccess::ReadWrite);
        insert->SetParam(0, 4);
        insert->Execute(*dropped);
    }
    // The dropped insert of ID 4 is gone. Committing the own transaction then makes its row 3
    // visible to the reader.
    EXPECT_EQ(rows(*reader), 2);
    fDb->Commit();
    EXPECT_EQ(rows(*reader), 3);
}

TEST_F(FBDatabaseTest, RecordHeldByAnotherTransactionIsALockConflict)
{
    // A second attachment of the same file in this process, and a second transaction of this attachment.
    auto other = TFBDatabase::Attach(fParams);
    // The other attachment updates row 1 and keeps its transaction open, holding the record.
    auto held = other->BeginTransaction(TFBAccess::ReadWrite);
    other->ExecuteImmediate(*held, QStringLiteral("UPDATE T SET V = 'held' WHERE ID = 1"));
    auto sibling = fDb->BeginTransaction(TFBAccess::ReadWrite);
    auto update = fDb->Prepare(*sibling, QStringLiteral("UPDATE T SET V = ? WHERE ID = 1"));
    update->SetParam(0, QStringLiteral("mine"));

    // A statement in a separate transaction and ExecuteImmediate in the own transaction must both
    // meet the held record as an ELockConflict with a message.
    const std::function<void()> attempts[] = {
        [&] { update->Execute(*sibling); },
        [&] { fDb->ExecuteImmediate(QStringLiteral("DELETE FROM T WHERE ID = 1")); },
    };
    for (const auto& attempt : attempts) {
        try {
            attempt();
            ADD_FAILURE() << "no conflict";
        } catch (const ELockConflict& e) {
            EXPECT_FALSE(e.Message().isEmpty());
        }
    }
    // Other errors are not conflicts.
    try {
        // A NULL primary key is a constraint violation. ELockConflict is caught first, so an error
        // wrongly reported as a conflict is flagged.
        fDb->ExecuteImmediate(*sibling, QStringLiteral("INSERT INTO T (ID) VALUES (NULL)"));
        ADD_FAILURE() << "no error";
    } catch (const ELockConflict&) {
        ADD_FAILURE() << "a constraint violation reported as a lock conflict";
    } catch (const EDatabaseError&) {
    }

    // Once the holder is done, the same change goes through.
    held->Rollback();
    // The update that conflicted before now succeeds in the same transaction, and after its commit
    // the own transaction reads the new value.
    update->Execute(*sibling);
    sibling->Commit();
    auto check = fDb->Prepare(QStringLiteral("SELECT V FROM T WHERE ID = 1"));
    check->Execute();
    EXPECT_EQ(check->Value(0), QVariant(QStringLiteral("mine")));
}

TEST_F(FBDatabaseTest, InformationAndDetach)
{
    // OdsVersion returns the on-disk structure's major and minor number as a pair; ServerVersion
    // must name the server.
    const auto [major, minor] = fDb->OdsVersion();
    EXPECT_GE(major, 12);
    EXPECT_GE(minor, 0);
    EXPECT_TRUE(fDb->ServerVersion().contains(QStringLiteral("Firebird"))) << fDb->ServerVersion().toStdString();

    // Row 2 goes into the own transaction, and row 3 into a separate one that is still active at
    // Detach.
    fDb->ExecuteImmediate(QStringLiteral("INSERT INTO T (ID) VALUES (2)"));
    auto select = fDb->Prepare(QStringLiteral("SELECT ID FROM T"));
    auto pending = fDb->BeginTransaction(TFBAccess::ReadWrite);
    fDb->ExecuteImmediate(*pending, QStringLiteral("INSERT INTO T (ID) VALUES (3)"));
    // After Detach every object of the attachment refuses work: the prepared statement, the
    // pending transaction and any new Prepare all raise.
    fDb->Detach();
    EXPECT_FALSE(fDb->Connected());
    EXPECT_THROW(select->Execute(), EDatabaseError);
    EXPECT_FALSE(pending->Active());
    EXPECT_THROW(pending->Commit(), EDatabaseError);
    EXPECT_THROW(fDb->Prepare(QStringLiteral("SELECT 1 FROM RDB$DATABASE")), EDatabaseError);

    // Detach commits what the own transaction still held, and nothing of the independent one.
    auto again = TFBDatabase::Attach(fParams);
    // A count of two proves that Detach committed row 2 of the own transaction and dropped row 3
    // of the pending one.
    auto count = again->Prepare(QStringLiteral("SELECT COUNT(*) FROM T"));
    count->Execute();
    EXPECT_EQ(count->Value(0), QVariant(2));
}

TEST(FBConnectParamsTest, LocationFromSettings)
{
    struct TCase
    {
        const char* Ini;
        QString Database; // relative to the application folder when it starts without '/'
        QString User;
        QString Password;
        bool Local;
    };
    // Without a settings file, the database is data/ZORVIK_P.FDB in the application folder, with
    // the default credentials. Section and key names match regardless of case, and a relative path
    // is normalised (other/../db becomes db). A location with a host before the colon is remote
    // and kept as written.
    const TCase cases[] = {
        {nullptr, QStringLiteral("data/ZORVIK_P.FDB"), QStringLiteral("sysdba"), QStringLiteral("qlotvynex"), true},
        {"[database]\r\nlocation=/srv/db/Z.FDB\r\nuser=DOC\r\npassword=s3cret\r\n", QStringLiteral("/srv/db/Z.FDB"),
         QStringLiteral("DOC"), QStringLiteral("s3cret"), true},
        {"[Database]\r\nLocation=other/../db/Z.FDB\r\n", QStringLiteral("db/Z.FDB"), QStringLiteral("sysdba"),
         QStringLiteral("qlotvynex"), true},
        {"[database]\r\nlocation=server:/var/db/Z.FDB\r\n", QStringLiteral("server:/var/db/Z.FDB"),
         QStringLiteral("sysdba"), QStringLiteral("qlotvynex"), false},
        {"[database]\r\nlocation=10.0.0.5/3051:/var/db/Z.FDB\r\n", QStringLiteral("10.0.0.5/3051:/var/db/Z.FDB"),
         QStringLiteral("sysdba"), QStringLiteral("qlotvynex"), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Ini ? c.Ini : "no settings file");
        // Each case writes its own settings file, in CRLF lines, into a fresh application folder
        // before DefaultConnectParams reads it.
        testsupport::ScopedAppDir app;
        if (c.Ini) {
            QFile ini(app.File(QStringLiteral("pSettings.ini")));
            ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
            ini.write(c.Ini);
        }
        const TFBConnectParams params = DefaultConnectParams();
        // An absolute path or a remote location is expected unchanged; a local relative path
        // resolves against the application folder.
        const QString expected = c.Database.startsWith(u'/') || !c.Local ? c.Database : app.File(c.Database);
        EXPECT_EQ(params.Database, expected);
        EXPECT_EQ(params.UserName, c.User);
        EXPECT_EQ(params.Password, c.Password);
        // LocalDatabaseFile gives the resolved file for a local database and an empty string for a
        // remote one.
        EXPECT_EQ(LocalDatabaseFile(), c.Local ? expected : QString());
    }
}

} // namespace
