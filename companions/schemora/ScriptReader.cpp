/*
 * Splits a script into statements in a single pass. TReader walks the text one character at a time
 * and asks SqlRunAt to classify comments and literals, so a terminator inside them is never seen.
 * Everything else is gathered into fCurrent. When the current terminator is met, Finish trims the
 * gathered text and decides what happens to it: it changes the terminator, is skipped, ends the
 * script, raises EScriptError, or becomes a TScriptStatement with its start line. fLine,
 * fStartLine and fTerminator are shared by Read and Finish, and the loop keeps them in step.
 */
#include "companions/schemora/ScriptReader.h"

#include "db/SqlLexer.h"

#include <QRegularExpression>

namespace {

// Every pattern built here ignores case, so "set term" and "SET TERM" are treated alike.
QRegularExpression Pattern(const QString& pattern)
{
    return QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption);
}

// isql's own settings; the server knows none of them. SET GENERATOR, SET STATISTICS and SET TRANSACTION are
// real statements and deliberately absent. "SET TIME ZONE" is a server statement, "SET TIME ON" is not.
const QRegularExpression& IsqlSetting()
{
    // Built once, on the first call. The input is already simplified, so "\s+" only ever meets
    // single blanks, and "\b" keeps "SET NAMESX" from matching NAMES.
    static const QRegularExpression re = Pattern(QStringLiteral(
        "^SET\\s+(SQL\\s+DIALECT|NAMES|AUTODDL|AUTO|ECHO|LIST|STATS|PLAN|PLANONLY|COUNT|WARNINGS|WNG|BAIL|HEADING|"
        "BLOB|BLOBDISPLAY|TIME(?!\\s+ZONE)|SQLDA_DISPLAY|WIDTH|ROWCOUNT|EXPLAIN|PER_TABLE_STATS|MAXROWS|"
        "KEEP_TRAN_PARAMS|EXEC_PATH_DISPLAY)\\b"));
    return re;
}

class TReader
{
public:
    explicit TReader(const QString& script) : fText(script) {}

    std::vector<TScriptStatement> Read()
    {
        const qsizetype n = fText.size();
        qsizetype i = 0;
        // A leading byte-order mark is skipped, so it neither joins the first statement nor keeps
        // a first-line SET TERM from matching its pattern.
        if (n > 0 && fText.at(0) == QChar(0xFEFF))
            i = 1;
        while (i < n && !fEnded) {
            const QChar c = fText.at(i);
            const TSqlRun run = SqlRunAt(fText, i);
            if (run.Kind == TSqlRunKind::LineComment) {
                // The line break stays: it counts the line and keeps the tokens around it apart.
                i = run.End;
                // run.End lies past the comment. When the comment ran up to its line break,
                // stepping back one character leaves that '\n' for the branch below to count.
                if (fText.at(i - 1) == u'\n')
                    --i;
            } else if (run.Kind == TSqlRunKind::BlockComment) {
                i = SkipBlockComment(i, run);
            } else if (run.Kind != TSqlRunKind::None) {
                // Only a Quoted run passes its own opening character, so a '"' gets the
                // quoted-identifier message. Every other kind is reported as an unclosed text
                // constant.
                if (!run.Closed)
                    throw UnterminatedLiteral(run.Kind == TSqlRunKind::Quoted ? c : QChar(u'\''));
                // A literal is appended whole, so a terminator inside it never ends the statement.
                // Its line breaks are counted afterwards.
                Append(QStringView(fText).mid(i, run.End - i));
                CountLines(i, run.End);
                i = run.End;
            } else if (c == u'\n') {
                ++fLine;
                fCurrent += c;
                ++i;
            } else if (QStringView(fText).mid(i).startsWith(fTerminator)) {
                // Finish may change the terminator (SET TERM); step over the one that ended this statement.
                i += fTerminator.size();
                Finish();
            } else {
                Append(QStringView(fText).mid(i, 1));
                ++i;
            }
        }
        // A last statement with no terminator still counts, unless EXIT or QUIT already ended the
        // script.
        if (!fEnded)
            Finish();
        return std::move(fResult);
    }

private:
    void Append(QStringView piece)
    {
        // fStartLine takes the line of the first non-blank piece, so leading blank lines and
        // comments do not shift the reported line. 0 means nothing has been seen yet.
        if (fStartLine == 0 && !piece.trimmed().isEmpty())
            fStartLine = fLine;
        fCurrent += piece;
    }

    void CountLines(qsizetype from, qsizetype to)
    {
        for (qsizetype k = from; k < to; ++k)
            if (fText.at(k) == u'\n')
                ++fLine;
    }

    qsizetype SkipBlockComment(qsizetype start, const TSqlRun& run)
    {
        // fLine is still the line where the comment opens, because its line breaks are counted
        // only after this check.
        if (!run.Closed)
            throw EScriptError(QStringLiteral("Коментарът, започващ на ред %1, не е затворен с \"*/\".").arg(fLine));
        // Keep the line breaks so that later line numbers stay right, and a blank so that tokens never join.
        const auto breaks = QStringView(fText).mid(start, run.End - start).count(u'\n');
        fCurrent += breaks > 0 ? QString(breaks, u'\n') : QStringLiteral(" ");
        fLine += static_cast<int>(breaks);
        return run.End;
    }

    EScriptError UnterminatedLiteral(QChar quote) const
    {
        return EScriptError(
            quote == u'"' ? QStringLiteral("Име в кавички, започващо на ред %1, не е затворено.").arg(fLine)
                          : QStringLiteral("Текстова константа, започваща на ред %1, не е затворена.").arg(fLine));
    }

    // When only blanks have been gathered, the current line is used instead.
    int StartLine() const { return fStartLine > 0 ? fStartLine : fLine; }

    void Finish()
    {
        // The buffer and start line are reset before any early return below, so a skipped
        // statement or a SET TERM never leaks into the next statement.
        const QString text = fCurrent.trimmed();
        const int line = StartLine();
        fCurrent.clear();
        fStartLine = 0;
        if (text.isEmpty())
            return;
        // Patterns run on a copy with whitespace runs collapsed to single blanks, so "SET
        // TERM\n^" matches like "SET TERM ^". The statement keeps its original text.
        const QString words = text.simplified();

        static const QRegularExpression setTerm = Pattern(QStringLiteral("^SET\\s+TERM(INATOR)?\\b"));
        // "SET TERM ^ ;" ends at ';' and leaves "SET TERM ^", so captured(2) is "^" and later
        // statements end at '^'. "SET TERM" with no new terminator, or with two words after it,
        // throws.
        static const QRegularExpression setTermValue = Pattern(QStringLiteral("^SET\\s+TERM(INATOR)?\\s+(\\S+)$"));
        if (setTerm.match(words).hasMatch()) {
            const auto m = setTermValue.match(words);
            if (!m.hasMatch())
                throw EScriptError(
                    QStringLiteral("Ред %1: командата SET TERM трябва да посочи един нов разделител.").arg(line));
            fTerminator = m.captured(2);
            return;
        }
        if (IsqlSetting().match(words).hasMatch())
            return;

        static const QRegularExpression skipped = Pattern(QStringLiteral("^(SHOW|HELP|OUTPUT)\\b"));
        if (skipped.match(words).hasMatch())
            return;

        // Only a statement that is exactly EXIT or QUIT ends reading; the rest of the text is
        // never looked at.
        static const QRegularExpression end = Pattern(QStringLiteral("^(EXIT|QUIT)$"));
        if (end.match(words).hasMatch()) {
            fEnded = true;
            return;
        }

        static const QRegularExpression refused =
            Pattern(QStringLiteral("^(CREATE\\s+DATABASE|CREATE\\s+SCHEMA|DROP\\s+DATABASE|CONNECT|INPUT)\\b"));
        // The command is named in upper case with single blanks, so "create  database" is reported
        // as "CREATE DATABASE".
        if (const auto m = refused.match(words); m.hasMatch())
            throw EScriptError(QStringLiteral("Ред %1: командата \"%2\" не се изпълнява — скриптът се прилага само към "
                                              "посочената база данни.")
                                   .arg(line)
                                   .arg(m.captured(1).simplified().toUpper()));

        static const QRegularExpression commit = Pattern(QStringLiteral("^COMMIT(\\s+WORK)?$"));
        static const QRegularExpression rollback = Pattern(QStringLiteral("^ROLLBACK(\\s+WORK)?$"));
        TScriptStatement statement;
        statement.Text = text;
        statement.Line = line;
        // COMMIT and ROLLBACK are kept as statements but marked with their TScriptCommand;
        // everything else stays Sql.
        if (commit.match(words).hasMatch())
            statement.Command = TScriptCommand::Commit;
        else if (rollback.match(words).hasMatch())
            statement.Command = TScriptCommand::Rollback;
        fResult.push_back(std::move(statement));
    }

    // A reference to the script passed to the constructor, which must outlive the reader.
    const QString& fText;
    QString fTerminator = QStringLiteral(";");
    QString fCurrent;
    // The line the reader is on now, counted from 1.
    int fLine = 1;
    int fStartLine = 0;
    bool fEnded = false;
    std::vector<TScriptStatement> fResult;
};

} // namespace

std::vector<TScriptStatement> ReadSqlScript(const QString& script)
{
    return TReader(script).Read();
}

QString FirstLine(const QString& statement)
{
    // Splits on '\n' only. A '\r' left at the end of a line is removed by trimmed, so scripts with
    // CRLF line ends give the same result.
    const auto lines = statement.split(u'\n');
    for (const QString& line : lines) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    // A statement made only of blanks gives an empty string.
    return {};
}
