// Whether a database can be worked on without an update run: the creation script read as a list of tables and
// columns, and real databases compared with it.
#include "db/SchemaCheck.h"

#include "AppFolder.h"
#include "db/FBConnection.h"
#include "db/Sql.h"

namespace {

using testsupport::ScopedAppDir;

TEST(SchemaScript, TablesAndColumnsAsTheDatabaseNamesThem)
{
    // The expected result traced through this script has two tables. Unquoted "Lower" becomes
    // LOWER and quoted "Active" keeps its case. The CONSTRAINT and UNIQUE lines and the PRIMARY
    // KEY clause add no columns. The commas in NUMERIC(15, 2) and in the default 'a, b (c' split
    // nothing. The CREATE TABLE texts inside the block and line comments are skipped, and CREATE
    // INDEX adds no table.
    const QList<TSchemaTable> tables = ReadSchemaScript(QStringLiteral(R"(
/* CREATE TABLE COMMENTED (X INTEGER); */
create table Lower (
    id        integer not null,
    -- a comment, with a comma: CREATE TABLE NOT_A_TABLE (
    "Active"  INTEGER DEFAULT 1,
    AMOUNT    NUMERIC(15, 2),
    LABEL     VARCHAR(20) DEFAULT 'a, b (c',
    CONSTRAINT PK_LOWER PRIMARY KEY (ID),
    UNIQUE (LABEL)
);
CREATE TABLE "Mixed" (NAME VARCHAR(10), PRIMARY KEY (NAME));
CREATE INDEX IDX_LOWER ON Lower (ID);
)"));
    ASSERT_EQ(tables.size(), 2);
    EXPECT_EQ(tables[0].Name, QStringLiteral("LOWER"));
    EXPECT_EQ(tables[0].Columns, (QStringList{QStringLiteral("ID"), QStringLiteral("Active"), QStringLiteral("AMOUNT"),
                                              QStringLiteral("LABEL")}));
    EXPECT_EQ(tables[1].Name, QStringLiteral("Mixed"));
    EXPECT_EQ(tables[1].Columns, QStringList{QStringLiteral("NAME")});
}

// What a database made by the installation check and then changed by hand is found to lack.
struct SchemaCase
{
    // Becomes the case's test name through the generator passed to INSTANTIATE_TEST_SUITE_P.
    const char* name;
    std::vector<const char*> changes; // statements run on the new database
    const char* problem;              // a part of the problem text; nullptr: none
};

// TearDown frees the connection instance after each case, so a case never starts with the one the
// previous case opened on another folder's database.
class SchemaProblemOfDatabase : public ::testing::TestWithParam<SchemaCase>
{
protected:
    void TearDown() override { TFBConnection::InstanceFree(); }
    ScopedAppDir app;
};

TEST_P(SchemaProblemOfDatabase, NamesWhatKeepsTheDatabaseFromUse)
{
    apptest::CreateInstallation(app);
    for (const char* change : GetParam().changes)
        ExecQuery(QString::fromUtf8(change));
    TFBConnection::InstanceFree(); // the next read sees the changed metadata

    // A null expected problem demands an empty text. Otherwise a substring is enough, for example
    // "колона ACCOUNT.PHONE" after that column is dropped.
    const QString problem = SchemaProblem();
    if (GetParam().problem)
        EXPECT_TRUE(problem.contains(QString::fromUtf8(GetParam().problem))) << problem.toStdString();
    else
        EXPECT_EQ(problem, QString());
}

// Among the version cases only this program at 1.50 is reported. Version 2.00, no INI records, no
// INI table at all, and another program's name at 1.50 each yield an empty problem.
INSTANTIATE_TEST_SUITE_P(
    Table, SchemaProblemOfDatabase,
    ::testing::Values(
        SchemaCase{"asMade", {}, nullptr},
        SchemaCase{"olderVersion", {"UPDATE INI SET INI_VALUE = '2.00' WHERE INI_KEY = 'ProgramVersion'"}, nullptr},
        SchemaCase{"recordsNoVersion", {"DELETE FROM INI"}, nullptr},
        SchemaCase{"withoutVersionTable", {"DROP TABLE INI"}, nullptr},
        SchemaCase{
            "versionBefore2", {"UPDATE INI SET INI_VALUE = '1.50' WHERE INI_KEY = 'ProgramVersion'"}, "версия 1.50"},
        SchemaCase{"otherProgramBefore2",
                   {"UPDATE INI SET INI_VALUE = 'Other' WHERE INI_KEY = 'ProgramName'",
                    "UPDATE INI SET INI_VALUE = '1.50' WHERE INI_KEY = 'ProgramVersion'"},
                   nullptr},
        SchemaCase{"missingTable", {"DROP TABLE PREFERRED_MEDICATIONS"}, "таблица PREFERRED_MEDICATIONS"},
        SchemaCase{"missingColumn", {"ALTER TABLE ACCOUNT DROP PHONE"}, "колона ACCOUNT.PHONE"},
        SchemaCase{"missingQuotedColumn", {"ALTER TABLE MEDICINE DROP \"Active\""}, "колона MEDICINE.Active"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SchemaProblemOfDatabase, AnEmptyDatabaseLacksEveryTable)
{
    ScopedAppDir app;
    apptest::InstallTools(app);
    // The fresh database has no tables, unlike the installation built by the cases above.
    apptest::MakeDatabase(app.File(QStringLiteral("data/ZORVIK_P.FDB")), false, QString(), QString());
    const QString problem = SchemaProblem();
    // This test has no fixture, so it frees the connection itself once the problem text has been
    // read.
    TFBConnection::InstanceFree();
    // Five tables are sampled from the text that should name every missing table.
    for (const char* table : {"ACCOUNT", "PRACTICES", "WHITE_RECIPES", "MEDICINE", "NOTICOR"})
        EXPECT_TRUE(problem.contains(QStringLiteral("таблица ") + QString::fromUtf8(table))) << problem.toStdString();
}

} // namespace
