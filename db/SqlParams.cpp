#include "db/SqlParams.h"

namespace {

bool IsIdentStart(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
}

bool IsIdentChar(QChar c)
{
    return IsIdentStart(c) || (c >= u'0' && c <= u'9') || c == u'$';
}

QChar ClosingOf(QChar open)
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

// Index just past a quoted run that starts at `start` with `quote`; a doubled quote stays inside.
qsizetype SkipQuoted(const QString& s, qsizetype start, QChar quote)
{
    qsizetype i = start + 1;
    while (i < s.size()) {
        if (s[i] == quote) {
            if (i + 1 < s.size() && s[i + 1] == quote) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return s.size();
}

} // namespace

TParsedSql ParseNamedParams(const QString& sql)
{
    TParsedSql result;
    result.Sql.reserve(sql.size());
    const qsizetype n = sql.size();
    int wordsSeen = 0;
    bool isBlock = false;
    int depth = 0;
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql[i];
        const QChar next = i + 1 < n ? sql[i + 1] : QChar();
        qsizetype end = i + 1;
        if (c == u'\'' || c == u'"') {
            end = SkipQuoted(sql, i, c);
        } else if ((c == u'q' || c == u'Q') && next == u'\'' && i + 2 < n && (i == 0 || !IsIdentChar(sql[i - 1]))) {
            const QString closing = QString(ClosingOf(sql[i + 2])) + u'\'';
            const qsizetype close = sql.indexOf(closing, i + 3);
            end = close < 0 ? n : close + 2;
        } else if (c == u'-' && next == u'-') {
            const qsizetype eol = sql.indexOf(u'\n', i);
            end = eol < 0 ? n : eol + 1;
        } else if (c == u'/' && next == u'*') {
            const qsizetype close = sql.indexOf(QStringLiteral("*/"), i + 2);
            end = close < 0 ? n : close + 2;
        } else if (c == u'?') {
            result.Names.emplace_back();
        } else if (c == u':' && IsIdentStart(next)) {
            end = i + 1;
            while (end < n && IsIdentChar(sql[end]))
                ++end;
            result.Names.push_back(sql.mid(i + 1, end - i - 1));
            result.Sql += u'?';
            i = end;
            continue;
        } else if (IsIdentStart(c) && (i == 0 || !IsIdentChar(sql[i - 1]))) {
            while (end < n && IsIdentChar(sql[end]))
                ++end;
            const QString word = sql.mid(i, end - i);
            ++wordsSeen;
            if (wordsSeen == 1)
                isBlock = word.compare(u"EXECUTE", Qt::CaseInsensitive) == 0;
            else if (wordsSeen == 2 && isBlock)
                isBlock = word.compare(u"BLOCK", Qt::CaseInsensitive) == 0;
            else if (isBlock && depth == 0 && word.compare(u"AS", Qt::CaseInsensitive) == 0) {
                // The block body follows: its ":NAME" are local variables, not parameters.
                result.Sql += QStringView(sql).mid(i);
                return result;
            }
        } else if (c == u'(') {
            ++depth;
        } else if (c == u')') {
            --depth;
        }
        result.Sql += QStringView(sql).mid(i, end - i);
        i = end;
    }
    return result;
}
