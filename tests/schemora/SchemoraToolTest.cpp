// Runs the real Schemora executable against real embedded Firebird databases and checks the result through
// TFBDatabase.

#include "TestSupport.h"
#include "common/AppVersion.h"
#include "db/FBDatabase.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QUuid>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace {

// ExitCode stays -1 when the process timed out, failed to start or crashed; Err then holds the
// reason and Out stays empty.
struct TRun
{
    int ExitCode = -1;
    QString Out;
    QString Err;
};

// The executable is taken from the assembled application folder, so the test runs what ships and
// not a build-tree copy.
QString SchemoraPath()
{
    return testsupport::BuildAppDir() + QStringLiteral("/Schemora");
}

// The creation script comes from the source tree, not from the application folder.
QString CreationScript()
{
    return testsupport::SourceDir() + QStringLiteral("/resources/data/CreateNewDatabase.sql");
}

// Waits up to 180000 ms, three minutes. Both streams are decoded as UTF-8 so that Bulgarian
// messages can be compared with QString literals.
TRun RunSchemora(const QStringList& arguments)
{
    QProcess process;
    process.start(SchemoraPath(), arguments);
    TRun run;
    if (!process.waitForFinished(180000) || process.exitStatus() != QProcess::NormalExit) {
        run.Err = QStringLiteral("Schemora did not finish: ") + process.errorString();
        return run;
    }
    run.ExitCode = process.exitCode();
    run.Out = QString::fromUtf8(process.readAllStandardOutput());
    run.Err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// The usual five-argument call: database, mode, script and two empty trailing arguments.
TRun RunSchemora(const QString& database, const QString& mode, const QString& script)
{
    return RunSchemora({database, mode, script, QString(), QString()});
}

// A fresh folder with an empty database file created the way the installation check creates it.
class TScratchDatabase
{
public:
    // The folder name takes 12 hex digits of a fresh UUID, so instances in one temp root do not
    // collide. The database file is created empty before any test touches it.
    TScratchDatabase()
        : fDir(testsupport::TestTempRoot() + QStringLiteral("/db-") +
               QUuid::createUuid().toString(QUuid::Id128).left(12))
    {
        QDir().mkpath(fDir);
        TFBDatabase::Create(Params());
    }
    // Removes the database and every script written with WriteScript.
    ~TScratchDatabase() { QDir(fDir).removeRecursively(); }

    QString Path() const { return fDir + QStringLiteral("/ZORVIK_P.FDB"); }
    QString Dir() const { return fDir; }
    TFBConnectParams Params() const
    {
        TFBConnectParams params = DefaultConnectParams();
        params.Database = Path();
        return params;
    }
    // Each call gives a new attachment owned by the caller; tests drop it before running Schemora
    // or attaching again.
    std::unique_ptr<TFBDatabase> Attach() const { return TFBDatabase::Attach(Params()); }

    // QFile's WriteOnly truncates, so writing the same name again replaces the script. A failed
    // open is recorded as a test failure, but the path is still returned.
    QString WriteScript(const QString& name, const QString& text) const
    {
        const QString path = fDir + u'/' + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
        return path;
    }

private:
    QString fDir;
};

// Parameters bind by position. An empty result gives an invalid QVariant, which callers test with
// isValid() to mean "no such row or object".
QVariant ReadValue(TFBDatabase& db, const QString& sql, const QVariantList& params = {})
{
    auto query = db.Prepare(sql);
    for (int i = 0; i < params.size(); ++i)
        query->SetParam(i, params.at(i));
    query->Execute();
    return query->Eof() ? QVariant() : query->Value(0);
}

// Only prepares the statement: the names come from its description, without fetching rows.
QStringList FieldNames(TFBDatabase& db, const QString& sql)
{
    auto query = db.Prepare(sql);
    QStringList names;
    for (int i = 0; i < query->FieldsCount(); ++i)
        names << query->FieldName(i);
    return names;
}

// A missing row gives an invalid QVariant, so the result is an empty string rather than an error.
QString VersionValue(TFBDatabase& db, const QString& key)
{
    return ReadValue(db,
                     QStringLiteral("SELECT FIRST(1) INI_VALUE FROM INI WHERE INI_SECTION ='Version' AND INI_KEY = ?"),
                     {key})
        .toString();
}

// Same yyyy-MM-dd form the tool writes into LastUpdateDate.
QString Today()
{
    return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
}

// ---------------------------------------------------------------------------------------------------------
// One database built by "Initial" for the whole suite; each test writes only rows of its own.

class SchemoraInitialTest : public ::testing::Test
{
protected:
    // Schemora runs once for the whole suite. Its result is stored rather than asserted here, so
    // every test reports a failed Initial run through SetUp with Schemora's stderr.
    static void SetUpTestSuite()
    {
        sAppDir.emplace();
        sDatabase.emplace();
        // The app folder is emplaced before the database and reset after it.
        sRun = RunSchemora(sDatabase->Path(), QStringLiteral("Initial"), CreationScript());
    }
    static void TearDownTestSuite()
    {
        sDatabase.reset();
        sAppDir.reset();
    }

    void SetUp() override
    {
        ASSERT_EQ(sRun.ExitCode, 0) << sRun.Err.toStdString();
        // Each test gets its own attachment. Tests keep their rows with CommitRetaining, so later
        // tests see them in the shared database.
        fDb = sDatabase->Attach();
    }
    void TearDown() override { fDb.reset(); }

    // Static optionals let SetUpTestSuite construct both objects lazily and TearDownTestSuite
    // destroy them in a chosen order.
    static inline std::optional<testsupport::ScopedAppDir> sAppDir;
    static inline std::optional<TScratchDatabase> sDatabase;
    static inline TRun sRun;
    std::unique_ptr<TFBDatabase> fDb;
};

// A count of exactly 3 also shows that Initial writes no INI row besides the version rows; no
// other test in the suite writes to INI.
TEST_F(SchemoraInitialTest, WritesTheThreeVersionRows)
{
    EXPECT_EQ(VersionValue(*fDb, QStringLiteral("ProgramName")), QStringLiteral("Zorvik-P"));
    EXPECT_EQ(VersionValue(*fDb, QStringLiteral("ProgramVersion")), ReadAppVersion().ToString());
    EXPECT_EQ(VersionValue(*fDb, QStringLiteral("LastUpdateDate")), Today());
    EXPECT_EQ(ReadValue(*fDb, QStringLiteral("SELECT COUNT(*) FROM INI")).toInt(), 3);
}

TEST_F(SchemoraInitialTest, CreatesEveryTableAndObject)
{
    const QStringList tables =
        testsupport::Utf8List({"ACCOUNT", "PRACTICES", "WHITE_RECIPES", "WHITE_RECIPES_ITEMS", "MEDICINE", "NOTICOR",
                               "NOTICOR_USERS", "INI", "PREFERRED_MEDICATIONS"});
    for (const QString& table : tables)
        EXPECT_TRUE(ReadValue(*fDb, QStringLiteral("SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?"), {table})
                        .isValid())
            << table.toStdString();
    // The procedure name is matched in lower case as stored.
    EXPECT_TRUE(ReadValue(*fDb, QStringLiteral("SELECT 1 FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME = ?"),
                          {QStringLiteral("sp_ReadNoticorMessages")})
                    .isValid());
    // TRIM strips the padding of the fixed-length system column before the string compare.
    EXPECT_EQ(ReadValue(*fDb, QStringLiteral("SELECT TRIM(RDB$CHARACTER_SET_NAME) FROM RDB$DATABASE")).toString(),
              QStringLiteral("UTF8"));
}

struct TColumnsCase
{
    const char* table;
    std::vector<const char*> columns; // physical order; "?" for a column whose name does not bind
};

// Names at "?" positions are overwritten in the actual list before comparing, so only the column
// count and the other names are checked. For example, WHITE_RECIPES_ITEMS must have 15 columns,
// and the 14th may carry any name.
TEST_F(SchemoraInitialTest, SelectStarReturnsColumnsInReaderOrder)
{
    const TColumnsCase cases[] = {
        {"ACCOUNT",
         {"ID", "FULL_NAME", "LOGIN", "PASS", "NOTE", "UIN", "PHONE", "SPECILAITY", "NEXTNOMER", "RHIF", "RHIF_REGION",
          "NHIF_CODE", "PRACTICE_ID", "Active"}},
        {"PRACTICES",
         {"ID", "PRACTICE", "PRACTICE_UIC", "NAME", "PRACTICE_MANAGER", "PRACTICE_BANK", "PRACTICE_BANK_ACCOUNT",
          "PRACTICE_BANK_ACCOUNT_BIC"}},
        {"WHITE_RECIPES", {"ID",
                           "LRN",
                           "NRN",
                           "STATUS",
                           "NOMBER",
                           "ISSUE_DATE",
                           "REPEAT_COUNTER",
                           "FINANCING_SOURCE",
                           "SUPPLEMENTS",
                           "NOTE",
                           "IDN_TYPE",
                           "IDN",
                           "NAME",
                           "MIDDLE_NAME",
                           "SURNAME",
                           "BIRTH_DATE",
                           "GENDER",
                           "COUNTRY_CODE",
                           "AREA_CODE",
                           "CITY",
                           "ADDRESS",
                           "DOCTOR_ID"}},
        {"WHITE_RECIPES_ITEMS",
         {"ID", "RECIPE_ID", "MEDICATION_CODE", "MEDICATION_DESCRIPTION", "PACKAGE_COUNT", "PHARMACEUTICAL_FORM",
          "DOSAGE_FORM", "FREQUENCY_OF_USE", "SINGLE_DOSE", "PERIOD", "PERIOD_UNIT", "NOTES", "BOUNDS_DURATION", "?",
          "GENERIC_REPLACEMENT"}},
        {"MEDICINE",
         {"ID", "NAME", "FORM_ID", "FORM", "PERMIT_OWNER", "PERMIT_NUMBER", "PACKAGE", "PACKAGE_DESCRIPTION", "ATC",
          "INN", "DIVISIBLE", "NHIF_CODE", "DEFAULT_DOSAGE_FORM_ID", "QUANTITY", "Active"}},
        {"INI", {"INI_SECTION", "INI_KEY", "INI_VALUE"}},
    };
    for (const auto& c : cases) {
        QStringList actual = FieldNames(*fDb, QStringLiteral("SELECT * FROM ") + QString::fromLatin1(c.table));
        const QStringList columns = testsupport::Utf8List(c.columns);
        // A size mismatch stops the whole test, since the element-wise compare below would then
        // run past one of the lists.
        ASSERT_EQ(actual.size(), columns.size()) << c.table;
        for (int i = 0; i < actual.size(); ++i)
            if (columns.at(i) == QStringLiteral("?"))
                actual[i] = QStringLiteral("?");
        EXPECT_EQ(actual, columns) << c.table;
    }
}

TEST_F(SchemoraInitialTest, InsertWithIdNullOrZeroGetsNewIds)
{
    const char* inserts[] = {
        "INSERT INTO ACCOUNT (ID, FULL_NAME) VALUES (?, 'Д-р Тест') RETURNING ID",
        "INSERT INTO PRACTICES (ID, PRACTICE) VALUES (?, '2201111111') RETURNING ID",
        "INSERT INTO WHITE_RECIPES (ID, NAME) VALUES (?, 'Мария') RETURNING ID",
        "INSERT INTO NOTICOR (ID, TOPIC) VALUES (?, 'Тема') RETURNING ID",
    };
    for (const char* sql : inserts) {
        auto query = fDb->Prepare(QString::fromUtf8(sql));
        int previous = 0;
        // Null, 0, null, 0: each insert must return an ID larger than the one before, so both a
        // missing and a zero ID get a new number each time. Close() lets the same prepared
        // statement run again.
        for (const QVariant& id : {QVariant(), QVariant(0), QVariant(), QVariant(0)}) {
            query->SetParam(0, id);
            query->Execute();
            ASSERT_FALSE(query->Eof()) << sql;
            const int newId = query->Value(0).toInt();
            EXPECT_GT(newId, previous) << sql;
            previous = newId;
            query->Close();
        }
        // An explicit identifier is kept.
        query->SetParam(0, 100000);
        // Runs last so that the explicit 100000 cannot disturb the increasing-ID check above.
        query->Execute();
        EXPECT_EQ(query->Value(0).toInt(), 100000) << sql;
        query->Close();
    }
    // Keeps the rows for the rest of the suite; later tests therefore count from wherever the
    // generators stand.
    fDb->CommitRetaining();
}

// The first start stores its practice as ID 1 before any exists; a practice added later without an ID (the
// integration server's look-up) must not be handed the same number.
TEST_F(SchemoraInitialTest, AnExplicitPracticeIdIsNeverHandedOutAgain)
{
    // The suite shares one database: count from wherever the generator stands.
    const int base = ReadValue(*fDb, QStringLiteral("SELECT GEN_ID(GEN_PRACTICES_ID, 0) FROM RDB$DATABASE")).toInt();
    // UPDATE OR INSERT on ID returns the given ID whether it inserts or updates.
    auto insert = fDb->Prepare(QStringLiteral("UPDATE OR INSERT INTO PRACTICES (ID, PRACTICE) VALUES (?, ?) "
                                              "MATCHING (ID) RETURNING ID"));
    // The first explicit number, a higher one, then a lower one that leaves the generator where it is.
    for (const int offset : {1, 5, 3}) {
        // With base 4, the explicit IDs are 5, 9 and 7; the generated insert below must then
        // return 10, one past the highest explicit ID, not past the last one.
        insert->SetParam(0, base + offset);
        // A distinct practice number per offset, e.g. "2200000005".
        insert->SetParam(1, QStringLiteral("220000000%1").arg(offset));
        insert->Execute();
        EXPECT_EQ(insert->Value(0).toInt(), base + offset);
        insert->Close();
    }

    auto generated =
        fDb->Prepare(QStringLiteral("INSERT INTO PRACTICES (PRACTICE) VALUES ('2209999999') RETURNING ID"));
    generated->Execute();
    EXPECT_EQ(generated->Value(0).toInt(), base + 6);
    generated->Close();
    fDb->CommitRetaining();
}

// The two consecutive gen_id calls must differ by exactly 1, so nothing else draws from this
// generator within the test.
TEST_F(SchemoraInitialTest, ItemGeneratorIncreasesAndFeedsItems)
{
    const int first =
        ReadValue(*fDb, QStringLiteral("SELECT gen_id(GEN_WHITE_RECEPE_ITEM_ID,1) FROM RDB$DATABASE")).toInt();
    const int second =
        ReadValue(*fDb, QStringLiteral("SELECT gen_id(GEN_WHITE_RECEPE_ITEM_ID,1) FROM RDB$DATABASE")).toInt();
    EXPECT_GT(first, 0);
    EXPECT_EQ(second, first + 1);

    // The generator is called inside the insert, so the ID must be second + 1.
    const QVariant id = ReadValue(*fDb,
                                  QStringLiteral("INSERT INTO WHITE_RECIPES_ITEMS (ID, RECIPE_ID, SINGLE_DOSE, "
                                                 "GENERIC_REPLACEMENT) VALUES (gen_id(GEN_WHITE_RECEPE_ITEM_ID,1), ?, "
                                                 "?, 1) RETURNING ID"),
                                  {7001, 1.25});
    EXPECT_EQ(id.toInt(), second + 1);
    auto query = fDb->Prepare(QStringLiteral("SELECT * FROM WHITE_RECIPES_ITEMS WHERE ID = ?"));
    query->SetParam(0, id);
    query->Execute();
    ASSERT_FALSE(query->Eof());
    // Index 8 is SINGLE_DOSE and index 14 is GENERIC_REPLACEMENT in the column order checked
    // above. 1.25 is exact in binary, so the double compare is exact.
    EXPECT_DOUBLE_EQ(query->Value(8).toDouble(), 1.25);
    EXPECT_EQ(query->Value(14).toInt(), 1);
    fDb->CommitRetaining();
}

// Neither insert names "Active", so 1 must come from the table default or a trigger. ACCOUNT gets
// ID 0 and thus a new ID; MEDICINE gets an explicit one.
TEST_F(SchemoraInitialTest, NewUsersAndProductsAreActive)
{
    ReadValue(*fDb, QStringLiteral("INSERT INTO ACCOUNT (ID, LOGIN) VALUES (0, 'active-check') RETURNING ID"));
    fDb->ExecuteImmediate(QStringLiteral("INSERT INTO MEDICINE (ID, NAME) VALUES (900001, 'Аспирин')"));
    EXPECT_EQ(ReadValue(*fDb, QStringLiteral("SELECT \"Active\" FROM ACCOUNT WHERE LOGIN = 'active-check'")).toInt(),
              1);
    EXPECT_EQ(ReadValue(*fDb, QStringLiteral("SELECT \"Active\" FROM MEDICINE WHERE ID = 900001")).toInt(), 1);
    fDb->CommitRetaining();
}

// Two recipes with new IDs. Two items go to the first and one to the other, and deleting the first
// must take only its own two items with it.
TEST_F(SchemoraInitialTest, DeletingAPrescriptionRemovesItsItems)
{
    const int recipe =
        ReadValue(*fDb, QStringLiteral("INSERT INTO WHITE_RECIPES (ID) VALUES (0) RETURNING ID")).toInt();
    const int other = ReadValue(*fDb, QStringLiteral("INSERT INTO WHITE_RECIPES (ID) VALUES (0) RETURNING ID")).toInt();
    auto item = fDb->Prepare(QStringLiteral(
        "INSERT INTO WHITE_RECIPES_ITEMS (ID, RECIPE_ID) VALUES (gen_id(GEN_WHITE_RECEPE_ITEM_ID,1), ?)"));
    for (int owner : {recipe, recipe, other}) {
        item->SetParam(0, owner);
        item->Execute();
    }
    auto del = fDb->Prepare(QStringLiteral("DELETE FROM WHITE_RECIPES WHERE ID = ?"));
    del->SetParam(0, recipe);
    del->Execute();
    fDb->CommitRetaining();
    const QString count = QStringLiteral("SELECT COUNT(*) FROM WHITE_RECIPES_ITEMS WHERE RECIPE_ID = ?");
    EXPECT_EQ(ReadValue(*fDb, count, {recipe}).toInt(), 0);
    EXPECT_EQ(ReadValue(*fDb, count, {other}).toInt(), 1);
}

// Name and surname are 200 characters but 400 bytes, so the columns must count characters.
// SUPPLEMENTS holds 100 times 21 characters, 2100 in all, with the CR LF pairs kept. Indexes
// follow the WHITE_RECIPES order checked earlier: 12 NAME, 11 IDN, 8 SUPPLEMENTS, 17 COUNTRY_CODE.
TEST_F(SchemoraInitialTest, LongCyrillicTextsFit)
{
    const QString name = QString(200, QChar(0x0416)); // 200 letters of two bytes each in UTF-8
    const QString idn = QString(80, u'9');
    const QString supplements = QStringLiteral("Витамин C\r\nМагнезий\r\n").repeated(100);
    const QVariant id =
        ReadValue(*fDb,
                  QStringLiteral("INSERT INTO WHITE_RECIPES (ID, NAME, SURNAME, IDN, NRN, COUNTRY_CODE, "
                                 "SUPPLEMENTS) VALUES (0, ?, ?, ?, ?, ?, ?) RETURNING ID"),
                  {name, name, idn, QStringLiteral("24011B000001AA"), QStringLiteral("BG"), supplements});
    fDb->CommitRetaining();
    auto query = fDb->Prepare(QStringLiteral("SELECT * FROM WHITE_RECIPES WHERE ID = ?"));
    query->SetParam(0, id);
    query->Execute();
    ASSERT_FALSE(query->Eof());
    EXPECT_EQ(query->Value(12).toString(), name);
    EXPECT_EQ(query->Value(11).toString(), idn);
    EXPECT_EQ(query->Value(8).toString(), supplements);
    EXPECT_EQ(query->Value(17).toString(), QStringLiteral("BG"));
    EXPECT_EQ(query->Value(3).toInt(), -1); // not issued
    EXPECT_EQ(query->Value(6).toInt(), 1);  // one dispensing by default
}

// Each pair is committed first, so the second insert fails on the unique pair alone.
// RollbackRetaining discards the failed attempt and keeps the committed row.
TEST_F(SchemoraInitialTest, PairsAreUnique)
{
    for (const char* sql : {"INSERT INTO PREFERRED_MEDICATIONS (MEDICINE_ID, ACCOUNT_ID) VALUES (11, 22)",
                            "INSERT INTO NOTICOR_USERS (NOTICOR_ID, USER_ID) VALUES (11, 22)"}) {
        fDb->ExecuteImmediate(QString::fromLatin1(sql));
        fDb->CommitRetaining();
        EXPECT_THROW(fDb->ExecuteImmediate(QString::fromLatin1(sql)), EDatabaseError) << sql;
        fDb->RollbackRetaining();
    }
    // Marking a message read twice, as the viewer does it, keeps one row.
    const QString mark = QStringLiteral(
        "UPDATE OR INSERT INTO NOTICOR_USERS (NOTICOR_ID, USER_ID) VALUES (?, ?) MATCHING (NOTICOR_ID, USER_ID)");
    // The statement is prepared again on each pass, as a viewer opening the message twice would
    // do; the pair (12, 22) must still be counted once.
    for (int k = 0; k < 2; ++k) {
        auto query = fDb->Prepare(mark);
        query->SetParam(0, 12);
        query->SetParam(1, 22);
        query->Execute();
    }
    EXPECT_EQ(ReadValue(*fDb, QStringLiteral("SELECT COUNT(*) FROM NOTICOR_USERS WHERE NOTICOR_ID = 12")).toInt(), 1);
    fDb->CommitRetaining();
}

// type 0 and read -1 select all, as the expected lists below show; read 0 and 1 select unread and
// read for that user.
struct TNoticorCase
{
    int user;
    int type;
    int read;
    std::vector<const char*> ids; // in RN order
};

TEST_F(SchemoraInitialTest, ReadNoticorMessagesFiltersPerUser)
{
    // Two threads: 501 (warning) with replies 503 and 505 (reply to a reply); 502 (information); 504 answers
    // a message that is not there. User 5 read 501 and 503; user 7 read 502.
    fDb->ExecuteImmediate(QStringLiteral("DELETE FROM NOTICOR"));
    // NOTICOR was emptied first, so rows from earlier tests in the shared database cannot enter
    // the expected lists. PARENT_ID 0 marks a message that starts a thread.
    const QString insert = QStringLiteral("INSERT INTO NOTICOR (ID, SERVER_TIME, TOPIC, MESSAGE, MESSAGE_TYPE, "
                                          "PARENT_ID) VALUES (?, ?, ?, ?, ?, ?)");
    const QVariantList rows[] = {
        {501, QDateTime(QDate(2024, 3, 1), QTime(9, 0)), QStringLiteral("Внимание"),
         QStringLiteral("Спиране на услугата"), 1, 0},
        {502, QDateTime(QDate(2024, 3, 2), QTime(9, 0)), QStringLiteral("Новини"), QStringLiteral("Нова версия"), 2, 0},
        {503, QDateTime(QDate(2024, 3, 3), QTime(9, 0)), QStringLiteral("Re: Внимание"),
         QStringLiteral("Услугата работи"), 2, 501},
        {504, QDateTime(QDate(2024, 3, 4), QTime(9, 0)), QStringLiteral("Без родител"), QStringLiteral("…"), 1, 9999},
        {505, QDateTime(QDate(2024, 3, 5), QTime(9, 0)), QStringLiteral("Re: Re"), QStringLiteral("Още"), 1, 503},
    };
    auto query = fDb->Prepare(insert);
    for (const auto& row : rows) {
        for (int i = 0; i < row.size(); ++i)
            query->SetParam(i, row.at(i));
        query->Execute();
    }
    // Read marks are per user: user 5 read 501 and 503, user 7 read 502.
    for (const auto& [message, user] : {std::pair{501, 5}, std::pair{503, 5}, std::pair{502, 7}}) {
        auto mark = fDb->Prepare(QStringLiteral("INSERT INTO NOTICOR_USERS (NOTICOR_ID, USER_ID) VALUES (?, ?)"));
        mark->SetParam(0, message);
        mark->SetParam(1, user);
        mark->Execute();
    }
    fDb->CommitRetaining();

    const QString call = QStringLiteral("SELECT * FROM \"sp_ReadNoticorMessages\"(?, ?, ?) ORDER BY RN");
    // READED sits at index 4 and RN at index 8; the loop below reads them by these positions.
    EXPECT_EQ(FieldNames(*fDb, call), testsupport::Utf8List({"ID", "SERVER_TIME", "TOPIC", "MESSAGE", "READED",
                                                             "MESSAGE_TYPE", "RECEIVED_TIME", "PARENT_ID", "RN"}));

    // Threads come in falling SERVER_TIME of their first message: 504 (4 March, its parent
    // missing, so it stands alone), 502 (2 March), then 501 (1 March) followed by 503 and 505.
    // Filtering drops single rows but keeps this order: user 5 unread gives 504, 502, 505, even
    // though 505 answers a read message.
    const TNoticorCase cases[] = {
        // Newest thread first; a reply follows the message it answers.
        {5, 0, -1, {"504", "502", "501", "503", "505"}},
        {5, 0, 0, {"504", "502", "505"}},
        {5, 0, 1, {"501", "503"}},
        {5, 1, -1, {"504", "501", "505"}},
        {5, 2, -1, {"502", "503"}},
        {5, 1, 0, {"504", "505"}},
        {5, 2, 1, {"503"}},
        // 502 was read by user 7 only: still unread for user 5 above, read here.
        {7, 0, 0, {"504", "501", "503", "505"}},
        {7, 2, 1, {"502"}},
        {8, 0, 1, {}},
    };
    for (const auto& c : cases) {
        auto sp = fDb->Prepare(call);
        sp->SetParam(0, c.user);
        sp->SetParam(1, c.type);
        sp->SetParam(2, c.read);
        sp->Execute();
        QStringList ids;
        int expectedRn = 0;
        while (!sp->Eof()) {
            ids << sp->Value(0).toString();
            // RN counts 1, 2, 3 over the filtered rows, so it matches the position in the returned
            // list, not in the full thread list.
            EXPECT_EQ(sp->Value(8).toInt(), ++expectedRn);
            const bool read = sp->Value(4).toInt() == 1;
            // With read -1 the rows mix read and unread, so the flag is checked only when the case
            // filters on it.
            if (c.read >= 0) {
                EXPECT_EQ(read, c.read == 1);
            }
            sp->Next();
        }
        EXPECT_EQ(ids, testsupport::Utf8List(c.ids)) << "user " << c.user << " type " << c.type << " read " << c.read;
    }

    // The row carries the message itself.
    auto sp = fDb->Prepare(call);
    // User 5, type 2, read gives only 503, whose columns are checked one by one.
    sp->SetParam(0, 5);
    sp->SetParam(1, 2);
    sp->SetParam(2, 1);
    sp->Execute();
    ASSERT_FALSE(sp->Eof());
    EXPECT_EQ(sp->Value(2).toString(), QStringLiteral("Re: Внимание"));
    EXPECT_EQ(sp->Value(3).toString(), QStringLiteral("Услугата работи"));
    EXPECT_EQ(sp->Value(1).toDateTime(), QDateTime(QDate(2024, 3, 3), QTime(9, 0)));
    EXPECT_EQ(sp->Value(5).toInt(), 2);
    EXPECT_EQ(sp->Value(7).toInt(), 501);
}

// ---------------------------------------------------------------------------------------------------------

class SchemoraRunTest : public ::testing::Test
{
protected:
    // Unlike the Initial suite, each test gets its own app folder and empty database.
    testsupport::ScopedAppDir fAppDir;
    TScratchDatabase fDatabase;
};

// INI is built as an older installation has it, with one unrelated row. The script uses a comment
// line, a SET TERM switch, an EXECUTE BLOCK that returns rows and a trailing SELECT. The test
// expects the runner to accept them all and apply every change.
TEST_F(SchemoraRunTest, UpgradeUpdatesVersionRowsAndKeepsTheName)
{
    {
        auto db = fDatabase.Attach();
        db->ExecuteImmediate(QStringLiteral(
            "CREATE TABLE INI (INI_SECTION VARCHAR(100) NOT NULL, INI_KEY VARCHAR(100) NOT NULL, INI_VALUE "
            "VARCHAR(1000), CONSTRAINT PK_INI PRIMARY KEY (INI_SECTION, INI_KEY))"));
        db->CommitRetaining();
        db->ExecuteImmediate(QStringLiteral("INSERT INTO INI VALUES ('Version', 'ProgramName', 'Zorvik-P')"));
        db->ExecuteImmediate(QStringLiteral("INSERT INTO INI VALUES ('Version', 'ProgramVersion', 'P1.50')"));
        db->ExecuteImmediate(QStringLiteral("INSERT INTO INI VALUES ('Version', 'LastUpdateDate', '2020-01-31')"));
        db->ExecuteImmediate(QStringLiteral("INSERT INTO INI VALUES ('Other', 'Key', 'kept')"));
        db->Commit();
    }
    const QString script = fDatabase.WriteScript(
        QStringLiteral("Schemora.sql"),
        QStringLiteral("-- upgrade to the next layout\nCREATE TABLE EXTRA (ID INTEGER);\n"
                       "INSERT INTO EXTRA VALUES (1);\nALTER TABLE EXTRA ADD NOTE VARCHAR(10);\n"
                       "UPDATE EXTRA SET NOTE = 'ok';\n"
                       "SET TERM ^ ;\nEXECUTE BLOCK AS BEGIN INSERT INTO EXTRA (ID, NOTE) VALUES (2, 'blk'); END^\n"
                       "EXECUTE BLOCK RETURNS (N INTEGER) AS BEGIN N = 1; SUSPEND; END^\nSET TERM ; ^\n"
                       "SELECT COUNT(*) FROM EXTRA;\n"));
    // The second argument carries the database's former version; P1.50 is the value stored in INI
    // above.
    const TRun run = RunSchemora(fDatabase.Path(), QStringLiteral("P1.50"), script);
    ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();

    auto db = fDatabase.Attach();
    EXPECT_EQ(ReadValue(*db, QStringLiteral("SELECT NOTE FROM EXTRA WHERE ID = 1")).toString(), QStringLiteral("ok"));
    EXPECT_EQ(ReadValue(*db, QStringLiteral("SELECT NOTE FROM EXTRA WHERE ID = 2")).toString(), QStringLiteral("blk"));
    EXPECT_EQ(VersionValue(*db, QStringLiteral("ProgramName")), QStringLiteral("Zorvik-P"));
    EXPECT_EQ(VersionValue(*db, QStringLiteral("ProgramVersion")), ReadAppVersion().ToString());
    EXPECT_EQ(VersionValue(*db, QStringLiteral("LastUpdateDate")), Today());
    // Four rows: the three version rows were updated in place, and the Other/Key row is kept.
    EXPECT_EQ(ReadValue(*db, QStringLiteral("SELECT COUNT(*) FROM INI")).toInt(), 4);
}

// An update runs the installed program's Schemora with the new version's script; a version the script records
// stays when it is newer than this tool's own, so the upgraded database is not taken for an old one.
TEST_F(SchemoraRunTest, UpgradeNeverLowersTheVersionTheScriptRecords)
{
    // next bumps the minor part of this tool's version. Cases: the script records next, which
    // stays; "P" + next, which stays; 1.10, which is replaced by this tool's version; or nothing,
    // which gets this tool's version.
    const QString own = ReadAppVersion().ToString();
    const TAppVersion next(ReadAppVersion().fMajor, ReadAppVersion().fMinor + 1);
    const struct
    {
        const char* name;
        QString scriptVersion; // empty: the script records none
        QString expected;
    } cases[] = {
        {"newer", next.ToString(), next.ToString()},
        {"newer patch", QStringLiteral("P") + next.ToString(), QStringLiteral("P") + next.ToString()},
        {"older", QStringLiteral("1.10"), own},
        {"none", QString(), own},
    };
    {
        auto db = fDatabase.Attach();
        db->ExecuteImmediate(QStringLiteral(
            "CREATE TABLE INI (INI_SECTION VARCHAR(100) NOT NULL, INI_KEY VARCHAR(100) NOT NULL, INI_VALUE "
            "VARCHAR(1000), CONSTRAINT PK_INI PRIMARY KEY (INI_SECTION, INI_KEY))"));
        db->Commit();
    }
    for (const auto& c : cases) {
        {
            auto db = fDatabase.Attach();
            // ProgramVersion is reset to 1.00 before each case, so each case shows only what its
            // own script and run write.
            db->ExecuteImmediate(QStringLiteral("UPDATE OR INSERT INTO INI VALUES ('Version', 'ProgramVersion', "
                                                "'1.00') MATCHING (INI_SECTION, INI_KEY)"));
            db->Commit();
        }
        // Spaces are removed so "newer patch" gives the valid table name T_newerpatch. A distinct
        // table per case lets each script's CREATE succeed in the same database.
        QString text = QStringLiteral("CREATE TABLE T_%1 (ID INTEGER);\n").arg(QString::fromUtf8(c.name).remove(u' '));
        if (!c.scriptVersion.isEmpty())
            text += QStringLiteral("UPDATE INI SET INI_VALUE = '%1' WHERE INI_SECTION = 'Version' AND "
                                   "INI_KEY = 'ProgramVersion';\n")
                        .arg(c.scriptVersion);
        const QString script = fDatabase.WriteScript(QStringLiteral("Schemora.sql"), text);
        // The mode is a date, as the application passes the former LastUpdateDate.
        const TRun run = RunSchemora(fDatabase.Path(), QStringLiteral("2020-01-31"), script);
        ASSERT_EQ(run.ExitCode, 0) << c.name << run.Err.toStdString();
        auto db = fDatabase.Attach();
        EXPECT_EQ(VersionValue(*db, QStringLiteral("ProgramVersion")), c.expected) << c.name;
    }
}

TEST_F(SchemoraRunTest, UpgradeOfADatabaseWithoutVersionTableRecordsTheProgram)
{
    // The application passes the former LastUpdateDate, empty here. Without the name written, the installation
    // check would take the database for a foreign one and upgrade it again at every start.
    const QString script =
        fDatabase.WriteScript(QStringLiteral("Schemora.sql"), QStringLiteral("CREATE TABLE EXTRA (ID INTEGER);"));
    // Only three arguments, with an empty mode; INI does not exist before the run.
    const TRun run = RunSchemora({fDatabase.Path(), QString(), script}); // no date to pass, no trailing arguments
    ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    auto db = fDatabase.Attach();
    EXPECT_EQ(VersionValue(*db, QStringLiteral("ProgramName")), QStringLiteral("Zorvik-P"));
    EXPECT_EQ(VersionValue(*db, QStringLiteral("ProgramVersion")), ReadAppVersion().ToString());
    EXPECT_EQ(VersionValue(*db, QStringLiteral("LastUpdateDate")), Today());
}

TEST_F(SchemoraRunTest, FailingStatementStopsWithItsNumberAndKeepsEarlierWork)
{
    const QString script =
        fDatabase.WriteScript(QStringLiteral("broken.sql"),
                              QStringLiteral("/* header */\nCREATE TABLE A (ID INTEGER);\nINSERT INTO A VALUES (1);\n\n"
                                             "CREAT TABLE B (ID INTEGER);\nCREATE TABLE C (ID INTEGER);\n"));
    const TRun run = RunSchemora(fDatabase.Path(), QStringLiteral("Initial"), script);
    EXPECT_NE(run.ExitCode, 0);
    EXPECT_TRUE(run.Err.contains(QStringLiteral("№ 3"))) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains(QStringLiteral("ред 5"))) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains(QStringLiteral("CREAT TABLE B (ID INTEGER)"))) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains(QStringLiteral("Token unknown"), Qt::CaseInsensitive)) << run.Err.toStdString();

    // Statements before the failing one stay: A exists with its row. C after it never runs.
    auto db = fDatabase.Attach();
    EXPECT_EQ(ReadValue(*db, QStringLiteral("SELECT COUNT(*) FROM A")).toInt(), 1);
    const QString exists = QStringLiteral("SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?");
    EXPECT_FALSE(ReadValue(*db, exists, {QStringLiteral("C")}).isValid());
    EXPECT_FALSE(ReadValue(*db, exists, {QStringLiteral("INI")}).isValid()); // no version for a failed run
}

// S holds 2, 2 and 3, and the insert takes them in descending order: 3, then 2, then a second 2
// that breaks A's key. Both inserted rows must go with the failed statement, while the three
// earlier inserts into S stay.
TEST_F(SchemoraRunTest, FailingDataStatementIsRolledBack)
{
    // The second row breaks the key in the middle of one statement: none of its rows may stay.
    const QString script = fDatabase.WriteScript(
        QStringLiteral("dup.sql"),
        QStringLiteral("CREATE TABLE A (ID INTEGER NOT NULL PRIMARY KEY);\nCREATE TABLE S (ID INTEGER);\n"
                       "INSERT INTO S VALUES (2);\nINSERT INTO S VALUES (2);\nINSERT INTO S VALUES (3);\n"
                       "INSERT INTO A SELECT ID FROM S ORDER BY ID DESC;\n"));
    const TRun run = RunSchemora(fDatabase.Path(), QStringLiteral("Initial"), script);
    EXPECT_NE(run.ExitCode, 0);
    EXPECT_TRUE(run.Err.contains(QStringLiteral("№ 6"))) << run.Err.toStdString();
    auto db = fDatabase.Attach();
    EXPECT_EQ(ReadValue(*db, QStringLiteral("SELECT COUNT(*) FROM A")).toInt(), 0);
    EXPECT_EQ(ReadValue(*db, QStringLiteral("SELECT COUNT(*) FROM S")).toInt(), 3);
}

struct TBadRunCase
{
    const char* name;
    std::vector<const char*> arguments; // %DB% and %DIR% are replaced
    const char* mustMention;
};

TEST_F(SchemoraRunTest, BadCallsExitNonZeroWithAMessage)
{
    const QString refused = fDatabase.WriteScript(
        QStringLiteral("refused.sql"), QStringLiteral("CREATE TABLE A (ID INTEGER);\nCONNECT 'other.fdb';\n"));
    // Too few arguments print the usage text; a missing script is named in the message; a script
    // with CONNECT is refused and names the statement.
    const TBadRunCase cases[] = {
        {"no arguments", {}, "Употреба"},
        {"two arguments", {"%DB%", "Initial"}, "Употреба"},
        {"missing script", {"%DB%", "Initial", "%DIR%/missing.sql", "", ""}, "missing.sql"},
        {"script with CONNECT", {"%DB%", "Initial", "%REFUSED%", "", ""}, "CONNECT"},
    };
    for (const auto& c : cases) {
        QStringList arguments = testsupport::Utf8List(c.arguments);
        // The placeholders are replaced with this test's database path, its folder and the refused
        // script.
        for (QString& a : arguments)
            a.replace(QStringLiteral("%DB%"), fDatabase.Path())
                .replace(QStringLiteral("%DIR%"), fDatabase.Dir())
                .replace(QStringLiteral("%REFUSED%"), refused);
        const TRun run = RunSchemora(arguments);
        // Greater than zero, so a crash or timeout, which leaves -1, does not pass.
        EXPECT_GT(run.ExitCode, 0) << c.name;
        EXPECT_FALSE(run.Err.trimmed().isEmpty()) << c.name;
        EXPECT_TRUE(run.Err.contains(QString::fromUtf8(c.mustMention))) << c.name << ": " << run.Err.toStdString();
    }
    // The refused script changed nothing, not even its harmless first statement.
    auto db = fDatabase.Attach();
    EXPECT_FALSE(ReadValue(*db, QStringLiteral("SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'A'")).isValid());
}

// The folder of this path does not exist. Schemora must name the path in its error and must not
// create a database there.
TEST_F(SchemoraRunTest, UnattachableDatabaseIsNamed)
{
    const QString missing = fDatabase.Dir() + QStringLiteral("/none/NONE.FDB");
    const TRun run = RunSchemora(missing, QStringLiteral("Initial"), CreationScript());
    EXPECT_GT(run.ExitCode, 0);
    EXPECT_TRUE(run.Err.contains(missing)) << run.Err.toStdString();
    EXPECT_FALSE(QFile::exists(missing));
}

} // namespace
