/*
 * Finds where a quoted or commented run of SQL text ends, given the position of its first
 * character, so that a caller can step over the run in one jump. SqlRunAt picks the kind of run
 * from one or two characters and hands plain quotes to Quoted. A run that never closes ends at the
 * end of the text, with Closed false.
 */
#include "SqlLexer.h"

namespace {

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

// Scans from the character after the opening quote. A doubled quote is skipped as one escaped
// character, so 'it''s' ends at 7, one past its fourth quote.
TSqlRun Quoted(QStringView s, qsizetype start, QChar quote)
{
    for (qsizetype i = start + 1; i < s.size(); ++i) {
        if (s[i] != quote)
            continue;
        if (i + 1 < s.size() && s[i + 1] == quote) {
            ++i;
            continue;
        }
        return {TSqlRunKind::Quoted, i + 1, true};
    }
    return {TSqlRunKind::Quoted, s.size(), false};
}

} // namespace

bool IsSqlIdentifierChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'$';
}

TSqlRun SqlRunAt(QStringView s, qsizetype i)
{
    const qsizetype n = s.size();
    if (i >= n)
        return {};
    const QChar c = s[i];
    const QChar next = i + 1 < n ? s[i + 1] : QChar();
    if (c == u'\'' || c == u'"')
        return Quoted(s, i, c);
    // The test on the preceding character keeps a word ending in q, as in seq'…', from opening a
    // q-literal.
    if ((c == u'q' || c == u'Q') && next == u'\'' && (i == 0 || !IsSqlIdentifierChar(s[i - 1]))) {
        if (i + 2 >= n)
            return {TSqlRunKind::QLiteral, n, false};
        const QChar close = ClosingDelimiter(s[i + 2]);
        // The search starts at i+3 so that the opening delimiter cannot close the literal itself:
        // q'{}' ends at 5.
        for (qsizetype j = i + 3; j + 1 < n; ++j)
            if (s[j] == close && s[j + 1] == u'\'')
                return {TSqlRunKind::QLiteral, j + 2, true};
        return {TSqlRunKind::QLiteral, n, false};
    }
    if (c == u'-' && next == u'-') {
        const qsizetype eol = s.indexOf(u'\n', i);
        // The line break is part of the comment. A last line with no break still counts as closed.
        return {TSqlRunKind::LineComment, eol < 0 ? n : eol + 1, true};
    }
    if (c == u'/' && next == u'*') {
        const qsizetype close = s.indexOf(u"*/", i + 2);
        return close < 0 ? TSqlRun{TSqlRunKind::BlockComment, n, false}
                         : TSqlRun{TSqlRunKind::BlockComment, close + 2, true};
    }
    return {};
}
