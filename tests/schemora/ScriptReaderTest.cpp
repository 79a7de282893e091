/*
 * Tests ReadSqlScript, which splits a script into statements for the server, commits and
 * rollbacks, each carrying the line it starts on. Describe flattens the result into prefixed
 * strings so that a whole split can be compared in one assertion. The parameterised cases cover
 * terminators, SET TERM, comments, literals, skipped settings, EXIT and a byte order mark.
 * Separate tests check the starting lines, the scripts that must be refused with an EScriptError
 * naming the statement or line, and the creation script shipped with the sources.
 */
#include "companions/schemora/ScriptReader.h"

#include "TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// "S " a statement for the server, "C " commit, "R " rollback, then the text.
QStringList Describe(const std::vector<TScriptStatement>& statements)
{
    QStringList result;
    for (const auto& s : statements) {
        const char* kind = s.Command == TScriptCommand::Commit     ? "C "
                           : s.Command == TScriptCommand::Rollback ? "R "
                                                                   : "S ";
        result << QString::fromLatin1(kind) + s.Text;
    }
    return result;
}

// One split case: the name only labels a failure, and each expected entry uses the prefix format
// produced by Describe.
struct TSplitCase
{
    const char* name;
    const char* script;
    std::vector<const char*> expected;
};

class ScriptSplitTest : public ::testing::TestWithParam<TSplitCase>
{
};

TEST_P(ScriptSplitTest, SplitsIntoStatements)
{
    const TSplitCase& c = GetParam();
    // The name is streamed into the failure message because the instantiated tests are named by
    // index, not by case.
    EXPECT_EQ(Describe(ReadSqlScript(QString::fromUtf8(c.script))), testsupport::Utf8List(c.expected)) << c.name;
}

const TSplitCase kSplitCases[] = {
    {"plain terminators",
     "CREATE TABLE A (ID INTEGER);\nCREATE TABLE B (ID INTEGER);\n",
     {"S CREATE TABLE A (ID INTEGER)", "S CREATE TABLE B (ID INTEGER)"}},
    {"trailing statement without terminator",
     "INSERT INTO A VALUES (1);\nINSERT INTO A VALUES (2)\n\n",
     {"S INSERT INTO A VALUES (1)", "S INSERT INTO A VALUES (2)"}},
    {"empty statements and blanks", ";;\n ; \n\t;INSERT INTO A VALUES (1);;", {"S INSERT INTO A VALUES (1)"}},
    {"SET TERM around a trigger body",
     "SET TERM ^ ;\nCREATE TRIGGER T FOR A BEFORE INSERT AS\nBEGIN\n  NEW.ID = 1;\nEND^\nSET TERM ; ^\nCOMMIT;",
     {"S CREATE TRIGGER T FOR A BEFORE INSERT AS\nBEGIN\n  NEW.ID = 1;\nEND", "C COMMIT"}},
    {"multi-character terminator",
     "set term !! ;\nEXECUTE BLOCK AS BEGIN END!!\nset term ;!!\nSELECT 1 FROM X;",
     {"S EXECUTE BLOCK AS BEGIN END", "S SELECT 1 FROM X"}},
    {"line comment holding a terminator",
     "-- first; second;\nINSERT INTO A VALUES (1); -- tail;\n",
     {"S INSERT INTO A VALUES (1)"}},
    {"block comment holding terminators",
     "/* a; b;\n c; */ INSERT INTO A /* x; */ VALUES (1);",
     {"S INSERT INTO A   VALUES (1)"}},
    {"block comment never joins tokens", "SELECT/**/1 FROM X;", {"S SELECT 1 FROM X"}},
    {"literal with terminator, comment marks and escaped quote",
     "INSERT INTO A VALUES ('a;b -- c /* d */ it''s');",
     {"S INSERT INTO A VALUES ('a;b -- c /* d */ it''s')"}},
    {"literal spanning lines", "INSERT INTO A VALUES ('x;\ny');", {"S INSERT INTO A VALUES ('x;\ny')"}},
    {"literal containing the SET TERM terminator",
     "SET TERM ^ ;\nINSERT INTO A VALUES ('^')^",
     {"S INSERT INTO A VALUES ('^')"}},
    {"quoted identifier with terminator", "SELECT \"a;b\" FROM \"sp_X\";", {"S SELECT \"a;b\" FROM \"sp_X\""}},
    {"q-string literal", "INSERT INTO A VALUES (q'{it's; -- fine}');", {"S INSERT INTO A VALUES (q'{it's; -- fine}')"}},
    {"isql settings are skipped",
     "SET SQL DIALECT 3;\nSET NAMES UTF8;\nSET AUTODDL ON;\nset echo off;\nSET BAIL ON;\nSHOW TABLES;\n"
     "SET GENERATOR G TO 5;\nSET STATISTICS INDEX I;",
     {"S SET GENERATOR G TO 5", "S SET STATISTICS INDEX I"}},
    {"commit and rollback forms",
     "COMMIT;\ncommit work;\nROLLBACK;\nROLLBACK WORK;\nCOMMIT RETAIN;",
     {"C COMMIT", "C commit work", "R ROLLBACK", "R ROLLBACK WORK", "S COMMIT RETAIN"}},
    {"EXIT ends the script", "INSERT INTO A VALUES (1);\nEXIT;\nDROP TABLE A;", {"S INSERT INTO A VALUES (1)"}},
    {"byte order mark", "\xEF\xBB\xBFSELECT 1 FROM X;", {"S SELECT 1 FROM X"}},
    {"Cyrillic text kept", "INSERT INTO A VALUES ('Д-р Иванов; УИН');", {"S INSERT INTO A VALUES ('Д-р Иванов; УИН')"}},
};

// gtest accepts only letters, digits and underscores in parameter names, so the descriptive names
// with spaces cannot be used here.
INSTANTIATE_TEST_SUITE_P(Cases, ScriptSplitTest, ::testing::ValuesIn(kSplitCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ScriptReaderTest, StatementsKnowTheirFirstLine)
{
    const auto statements =
        ReadSqlScript(QStringLiteral("/* header\n   two lines */\n\nCREATE TABLE A (\n  ID INTEGER);\n"
                                     "INSERT INTO A VALUES ('a\nb');  INSERT INTO A\n"
                                     "VALUES (2);\n-- x\nCOMMIT;"));
    ASSERT_EQ(statements.size(), 4u);
    EXPECT_EQ(statements[0].Line, 4);
    EXPECT_EQ(statements[1].Line, 6);
    EXPECT_EQ(statements[2].Line, 7);
    EXPECT_EQ(statements[3].Line, 10);
    // For this input FirstLine yields just the text before the first line break.
    EXPECT_EQ(FirstLine(statements[0].Text), QStringLiteral("CREATE TABLE A ("));
}

struct TRefusedCase
{
    const char* script;
    const char* mustMention;
};

class ScriptRefusedTest : public ::testing::TestWithParam<TRefusedCase>
{
};

TEST_P(ScriptRefusedTest, RefusesWithLineInMessage)
{
    const TRefusedCase& c = GetParam();
    // Only EScriptError is caught; any other exception escapes and fails the test as an error.
    try {
        ReadSqlScript(QString::fromUtf8(c.script));
        FAIL() << "accepted: " << c.script;
    } catch (const EScriptError& e) {
        EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.mustMention))) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptRefusedTest,
    ::testing::Values(TRefusedCase{"SELECT 1 FROM X;\nCREATE DATABASE '/tmp/x.fdb' USER 'SYSDBA';", "CREATE DATABASE"},
                      TRefusedCase{"\n\ncreate   database 'x';", "Ред 3"},
                      TRefusedCase{"CONNECT '/tmp/x.fdb';", "CONNECT"}, TRefusedCase{"DROP DATABASE;", "DROP DATABASE"},
                      TRefusedCase{"INPUT other.sql;", "INPUT"},
                      TRefusedCase{"SELECT 1 FROM X;\n/* never closed;\nSELECT 2 FROM X;", "ред 2"},
                      TRefusedCase{"INSERT INTO A VALUES ('open;\n", "ред 1"},
                      TRefusedCase{"SELECT \"open FROM X;", "кавички"}, TRefusedCase{"SET TERM;", "SET TERM"}));

// The shipped creation script must split cleanly: every statement ends up in the database.
TEST(ScriptReaderTest, ShippedCreationScriptSplits)
{
    QFile file(testsupport::SourceDir() + QStringLiteral("/resources/data/CreateNewDatabase.sql"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "ZORVIK_SOURCE_DIR not set?";
    const auto statements = ReadSqlScript(QString::fromUtf8(file.readAll()));
    const QStringList all = Describe(statements);
    // filter matches substrings, so a count of exactly one shows the procedure was neither merged
    // into a neighbour nor split in two.
    EXPECT_TRUE(all.filter(QStringLiteral("CREATE PROCEDURE \"sp_ReadNoticorMessages\"")).size() == 1);
    EXPECT_TRUE(all.filter(QStringLiteral("S CREATE TABLE WHITE_RECIPES_ITEMS")).size() == 1);
    // No statement may keep a '^', which shows that every block written under SET TERM ^ ended at
    // its terminator.
    for (const auto& s : statements)
        EXPECT_FALSE(s.Text.contains(u'^')) << s.Text.toStdString();
}

} // namespace
