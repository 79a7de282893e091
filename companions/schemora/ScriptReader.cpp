#include "companions/schemora/ScriptReader.h"

#include <QRegularExpression>

namespace {

bool IsIdentifierChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'$';
}

QChar ClosingDelimiter(QChar open)
{
    switch (open.unicode()) {
    case u'(':
        return u')';
    case u'[':
        return u']';
    case u'{':
        return u'}';
    case u'<':
        return u'>';
    default:
        return open;
    }
}

QRegularExpression Pattern(const QString& pattern)
{
    return QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption);
}

// isql's own settings; the server knows none of them. SET GENERATOR, SET STATISTICS and SET TRANSACTION are
// real statements and deliberately absent. "SET TIME ZONE" is a server statement, "SET TIME ON" is not.
const QRegularExpression& IsqlSetting()
{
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
        if (n > 0 && fText.at(0) == QChar(0xFEFF))
            i = 1;
        while (i < n && !fEnded) {
            const QChar c = fText.at(i);
            if (c == u'\n') {
                ++fLine;
                fCurrent += c;
                ++i;
            } else if (c == u'-' && Next(i) == u'-') {
                while (i < n && fText.at(i) != u'\n')
                    ++i;
            } else if (c == u'/' && Next(i) == u'*') {
                i = SkipBlockComment(i);
            } else if (c == u'\'' || c == u'"') {
                i = TakeQuoted(i, i, c);
            } else if ((c == u'q' || c == u'Q') && Next(i) == u'\'' && (i == 0 || !IsIdentifierChar(fText.at(i - 1)))) {
                i = TakeQString(i);
            } else if (QStringView(fText).mid(i).startsWith(fTerminator)) {
                // Finish may change the terminator (SET TERM); step over the one that ended this statement.
                i += fTerminator.size();
                Finish();
            } else {
                Append(QStringView(fText).mid(i, 1));
                ++i;
            }
        }
        if (!fEnded)
            Finish();
        return std::move(fResult);
    }

private:
    QChar Next(qsizetype i) const { return i + 1 < fText.size() ? fText.at(i + 1) : QChar(); }

    void Append(QStringView piece)
    {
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

    qsizetype SkipBlockComment(qsizetype start)
    {
        const qsizetype end = fText.indexOf(QStringLiteral("*/"), start + 2);
        if (end < 0)
            throw EScriptError(QStringLiteral("Коментарът, започващ на ред %1, не е затворен с \"*/\".").arg(fLine));
        // Keep the line breaks so that later line numbers stay right, and a blank so that tokens never join.
        const QString inner = fText.mid(start, end + 2 - start);
        const auto breaks = inner.count(u'\n');
        fCurrent += breaks > 0 ? QString(breaks, u'\n') : QStringLiteral(" ");
        fLine += static_cast<int>(breaks);
        return end + 2;
    }

    // A literal or quoted identifier from `start` (where its opening quote `quote` sits at `open`); a doubled
    // quote stands for one.
    qsizetype TakeQuoted(qsizetype start, qsizetype open, QChar quote)
    {
        qsizetype j = open + 1;
        const qsizetype n = fText.size();
        for (;;) {
            if (j >= n)
                throw UnterminatedLiteral(quote);
            if (fText.at(j) == quote) {
                if (j + 1 < n && fText.at(j + 1) == quote) {
                    j += 2;
                    continue;
                }
                break;
            }
            ++j;
        }
        Append(QStringView(fText).mid(start, j + 1 - start));
        CountLines(start, j + 1);
        return j + 1;
    }

    // q'<delimiter>...<closing delimiter>': no escapes inside.
    qsizetype TakeQString(qsizetype start)
    {
        const qsizetype open = start + 2;
        if (open >= fText.size())
            throw UnterminatedLiteral(u'\'');
        const QString close = QString(ClosingDelimiter(fText.at(open))) + u'\'';
        const qsizetype end = fText.indexOf(close, open + 1);
        if (end < 0)
            throw UnterminatedLiteral(u'\'');
        Append(QStringView(fText).mid(start, end + 2 - start));
        CountLines(start, end + 2);
        return end + 2;
    }

    EScriptError UnterminatedLiteral(QChar quote) const
    {
        return EScriptError(
            quote == u'"' ? QStringLiteral("Име в кавички, започващо на ред %1, не е затворено.").arg(fLine)
                          : QStringLiteral("Текстова константа, започваща на ред %1, не е затворена.").arg(fLine));
    }

    int StartLine() const { return fStartLine > 0 ? fStartLine : fLine; }

    void Finish()
    {
        const QString text = fCurrent.trimmed();
        const int line = StartLine();
        fCurrent.clear();
        fStartLine = 0;
        if (text.isEmpty())
            return;
        const QString words = text.simplified();

        static const QRegularExpression setTerm = Pattern(QStringLiteral("^SET\\s+TERM(INATOR)?\\b"));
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

        static const QRegularExpression end = Pattern(QStringLiteral("^(EXIT|QUIT)$"));
        if (end.match(words).hasMatch()) {
            fEnded = true;
            return;
        }

        static const QRegularExpression refused =
            Pattern(QStringLiteral("^(CREATE\\s+DATABASE|CREATE\\s+SCHEMA|DROP\\s+DATABASE|CONNECT|INPUT)\\b"));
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
        if (commit.match(words).hasMatch())
            statement.Command = TScriptCommand::Commit;
        else if (rollback.match(words).hasMatch())
            statement.Command = TScriptCommand::Rollback;
        fResult.push_back(std::move(statement));
    }

    const QString& fText;
    QString fTerminator = QStringLiteral(";");
    QString fCurrent;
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
    const auto lines = statement.split(u'\n');
    for (const QString& line : lines) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return {};
}
