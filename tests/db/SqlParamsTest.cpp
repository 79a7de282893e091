/*
 * Table-driven checks of ParseNamedParams. Each case gives a statement, the text expected once
 * every :name outside string literals, q'…' literals, quoted identifiers, comments and EXECUTE
 * BLOCK bodies becomes ?, and the names in order of appearance. One parameterized test compares
 * both the rewritten text and the name list. It runs once per kCases entry, and each run is named
 * from the entry's Title.
 */
#include "db/SqlParams.h"

#include <gtest/gtest.h>

namespace {

struct TParseCase
{
    const char* Title;
    const char* Sql;
    const char* Expected;
    // One entry per ? in the expected text, in order. A name used twice appears twice, and a ? the
    // caller wrote is an empty QString.
    std::vector<QString> Names;
};

class SqlParamsTest : public ::testing::TestWithParam<TParseCase>
{
};

TEST_P(SqlParamsTest, ReplacesNamesOutsideLiteralsCommentsAndBlockBodies)
{
    const TParseCase& c = GetParam();
    // The input is passed through QString::fromUtf8 so the Cyrillic case reaches the parser as
    // real characters rather than bytes.
    const TParsedSql parsed = ParseNamedParams(QString::fromUtf8(c.Sql));
    EXPECT_EQ(parsed.Sql, QString::fromUtf8(c.Expected));
    EXPECT_EQ(parsed.Names, c.Names);
}

// The block cases show that :X and :Z after AS stay as written while the header's :X and :S become
// ?. The block is still found after a leading comment, in lower case and with doubled spaces. A
// plain AS inside a SELECT does not stop the rewriting, and an unterminated literal is copied to
// the end with no names.
const TParseCase kCases[] = {
    {"plain",
     "SELECT * FROM A WHERE ID = :ID AND NAME = :Name",
     "SELECT * FROM A WHERE ID = ? AND NAME = ?",
     {QStringLiteral("ID"), QStringLiteral("Name")}},
    {"repeated name",
     "UPDATE A SET X = :V WHERE Y = :V OR Z=:W",
     "UPDATE A SET X = ? WHERE Y = ? OR Z=?",
     {QStringLiteral("V"), QStringLiteral("V"), QStringLiteral("W")}},
    {"no names", "SELECT 1 FROM RDB$DATABASE", "SELECT 1 FROM RDB$DATABASE", {}},
    {"string literal with colon and doubled quote",
     "SELECT ':A', 'it''s :B' FROM T WHERE X = :C",
     "SELECT ':A', 'it''s :B' FROM T WHERE X = ?",
     {QStringLiteral("C")}},
    {"q literal",
     "SELECT q'{a ':X' }' FROM T WHERE Y=:Y",
     "SELECT q'{a ':X' }' FROM T WHERE Y=?",
     {QStringLiteral("Y")}},
    {"quoted identifier",
     "SELECT \"odd:NAME\" FROM T WHERE \"Active\" = :ACT",
     "SELECT \"odd:NAME\" FROM T WHERE \"Active\" = ?",
     {QStringLiteral("ACT")}},
    {"line comment",
     "SELECT 1 -- :NOT here\nFROM T WHERE A = :A",
     "SELECT 1 -- :NOT here\nFROM T WHERE A = ?",
     {QStringLiteral("A")}},
    {"block comment",
     "SELECT /* :NOT, 'x */ A FROM T WHERE B=:B_1",
     "SELECT /* :NOT, 'x */ A FROM T WHERE B=?",
     {QStringLiteral("B_1")}},
    {"caller's own question mark",
     "INSERT INTO T VALUES (?, :B)",
     "INSERT INTO T VALUES (?, ?)",
     {QString(), QStringLiteral("B")}},
    {"time text is no parameter",
     "SELECT CAST('12:30' AS TIME) FROM T WHERE A=:A",
     "SELECT CAST('12:30' AS TIME) FROM T WHERE A=?",
     {QStringLiteral("A")}},
    {"execute block body keeps its variables",
     "EXECUTE BLOCK (X INTEGER = :X, S VARCHAR(10) = :S) RETURNS (Y INTEGER) AS DECLARE Z INTEGER; "
     "BEGIN Z = :X; Y = :Z; SUSPEND; END",
     "EXECUTE BLOCK (X INTEGER = ?, S VARCHAR(10) = ?) RETURNS (Y INTEGER) AS DECLARE Z INTEGER; "
     "BEGIN Z = :X; Y = :Z; SUSPEND; END",
     {QStringLiteral("X"), QStringLiteral("S")}},
    {"execute block after a comment, lower case",
     "/* c */ execute  block (a int = :a) returns (b int) as begin b = :a; suspend; end",
     "/* c */ execute  block (a int = ?) returns (b int) as begin b = :a; suspend; end",
     {QStringLiteral("a")}},
    {"not a block: AS in a select keeps parsing",
     "SELECT A AS X FROM T WHERE B = :B",
     "SELECT A AS X FROM T WHERE B = ?",
     {QStringLiteral("B")}},
    {"unterminated literal is copied", "SELECT 'abc :X", "SELECT 'abc :X", {}},
    {"Cyrillic around names",
     "SELECT 'Иван' FROM T WHERE ИМЕ = :NAME",
     "SELECT 'Иван' FROM T WHERE ИМЕ = ?",
     {QStringLiteral("NAME")}},
};

// gtest accepts only letters, digits and underscores in test names. The lambda therefore maps
// every other character to '_', so "caller's own question mark" becomes
// caller_s_own_question_mark; titles must stay distinct after that mapping.
INSTANTIATE_TEST_SUITE_P(Cases, SqlParamsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TParseCase>& info) {
                             std::string name;
                             for (const char* p = info.param.Title; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

} // namespace
