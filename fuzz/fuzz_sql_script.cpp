// SQL text as the schema tool and the parameter parser read it: the lexer's runs stay inside the text and move
// forward, the script reader either splits or refuses with its own error, and the parameter parser never finds a
// parameter inside a literal or a comment.
#include "FuzzSupport.h"
#include "companions/schemora/ScriptReader.h"
#include "db/SqlLexer.h"
#include "db/SqlParams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString sql = FuzzText(data, size);

    for (qsizetype i = 0; i < sql.size(); ++i) {
        const TSqlRun run = SqlRunAt(sql, i);
        if (run.Kind == TSqlRunKind::None)
            continue;
        FUZZ_CHECK(run.End > i, "a run covers its first character");
        FUZZ_CHECK(run.End <= sql.size(), "a run ends inside the text");
        FUZZ_CHECK(run.Closed || run.End == sql.size(), "an open run reaches the end of the text");
        if (run.Closed) {
            // A closed run ends right after what closes it.
            const QStringView last = QStringView(sql).sliced(0, run.End);
            switch (run.Kind) {
            case TSqlRunKind::Quoted:
                FUZZ_CHECK(run.End - i >= 2 && last.back() == sql[i], "a quoted run ends with its quote");
                break;
            case TSqlRunKind::QLiteral:
                FUZZ_CHECK(run.End - i >= 5 && last.back() == u'\'', "a q-literal ends with its quote");
                break;
            case TSqlRunKind::BlockComment:
                FUZZ_CHECK(run.End - i >= 4 && last.endsWith(u"*/"), "a block comment ends with */");
                break;
            case TSqlRunKind::LineComment:
                FUZZ_CHECK(last.back() == u'\n' || run.End == sql.size(), "a line comment ends with its line");
                break;
            case TSqlRunKind::None:
                break;
            }
        }
        i = run.End - 1;
    }

    try {
        for (const TScriptStatement& statement : ReadSqlScript(sql)) {
            FUZZ_CHECK(!statement.Text.isEmpty(), "no empty statement is run");
            FUZZ_CHECK(statement.Line >= 1, "a statement names its line");
            FirstLine(statement.Text);
        }
    } catch (const EScriptError&) {
    }

    const TParsedSql parsed = ParseNamedParams(sql);
    FUZZ_CHECK(static_cast<qsizetype>(parsed.Names.size()) <= parsed.Sql.count(QLatin1Char('?')),
               "every parameter has a placeholder");
    // Text without a colon has nothing to replace: it comes back unchanged.
    if (!sql.contains(QLatin1Char(':')))
        FUZZ_CHECK(parsed.Sql == sql, "text without parameters is unchanged");
    return 0;
}
