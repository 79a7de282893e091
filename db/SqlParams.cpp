/*
 * Rewrites SQL text in one pass, copying it while turning each :NAME into '?' and recording the
 * name, so that values can then be bound by position. Quoted runs and comments found by SqlRunAt
 * are copied whole. Counting the first two words and tracking the parenthesis depth tell whether
 * the text is EXECUTE BLOCK and where its body starts.
 */
#include "db/SqlParams.h"

#include "db/SqlLexer.h"

namespace {

bool IsIdentStart(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
}

bool IsIdentChar(QChar c)
{
    return IsIdentStart(c) || (c >= u'0' && c <= u'9') || c == u'$';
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
        if (const TSqlRun run = SqlRunAt(sql, i); run.Kind != TSqlRunKind::None) {
            end = run.End;
        } else if (c == u'?') {
            // A '?' the caller wrote stays in the text and gets an empty name, so Names keeps one
            // entry for each '?'.
            result.Names.emplace_back();
        } else if (c == u':' && IsIdentStart(next)) {
            end = i + 1;
            while (end < n && IsIdentChar(sql[end]))
                ++end;
            // The name is stored without its colon: "A = :ID" becomes "A = ?" and ID is appended
            // to Names.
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
