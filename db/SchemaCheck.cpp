/*
 * Compares the shared connection's database with the tables and columns its creation script
 * defines. ReadSchemaScript strips comments, finds each CREATE TABLE and splits its parenthesised
 * body with Definitions. It keeps the first word of each definition that is not a table constraint
 * as a column name, in the form StoredName gives it. SchemaProblem first asks VersionProblem about
 * the recorded version. It then checks every table and column of the script against the set
 * DatabaseColumns builds from the system tables, and reports all absent ones in one message.
 */
#include "db/SchemaCheck.h"

#include "common/AppPath.h"
#include "common/AppVersion.h"
#include "db/Sql.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>

namespace {

QString WithoutComments(const QString& script)
{
    static const QRegularExpression block(QStringLiteral("/\\*.*?\\*/"),
                                          QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression line(QStringLiteral("--[^\\n]*"));
    QString text = script;
    text.remove(block);
    text.remove(line);
    return text;
}

// The definitions between the parenthesis at `open` and its partner, split at the commas of that level.
QStringList Definitions(const QString& text, qsizetype open, qsizetype& end)
{
    QStringList parts;
    // The first character read is the parenthesis at open, which raises depth to 1, so the list's
    // commas are those met at depth 1. The comma of "NUMERIC(15, 2)" lies at depth 2 and stays
    // inside one definition.
    int depth = 0;
    qsizetype start = open + 1;
    QChar quote; // the quotation mark of the quoted name or text being read, null outside one
    for (qsizetype i = open; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Inside quotes, parentheses and commas count for nothing. A doubled quote inside text
        // closes and at once reopens the quote, which leaves the state as it was.
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == u'"' || c == u'\'') {
            quote = c;
            continue;
        }
        if (c == u'(') {
            ++depth;
        } else if (c == u')' && --depth == 0) {
            parts << text.mid(start, i - start).trimmed();
            end = i;
            return parts;
        } else if (c == u',' && depth == 1) {
            parts << text.mid(start, i - start).trimmed();
            start = i + 1;
        }
    }
    // An unclosed list yields no definitions and sets end to the text's size, which ends the
    // caller's search.
    end = text.size();
    return {};
}

// A name as the database keeps it.
QString StoredName(const QString& name)
{
    // "\"Name\"" becomes Name with its letters kept, while Name becomes NAME.
    if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"'))
        return name.mid(1, name.size() - 2);
    return name.toUpper();
}

QString ReadVersionValue(const QString& key)
{
    const QVariant v = ReadQueryValue(
        QStringLiteral("SELECT FIRST(1) INI_VALUE FROM INI WHERE INI_SECTION ='Version' AND INI_KEY = :KEY;"),
        TParamList{{QStringLiteral("KEY"), key}}, false);
    return v.isNull() ? QString() : v.toString();
}

// "TABLE" and "TABLE.COLUMN" of every relation of the database.
QSet<QString> DatabaseColumns()
{
    // The LEFT JOIN keeps a relation without fields, so it still counts as a table. TRIM drops the
    // blank padding of the system names.
    QSet<QString> present;
    auto q = OpenQuery(QStringLiteral("SELECT TRIM(R.RDB$RELATION_NAME), TRIM(F.RDB$FIELD_NAME) FROM RDB$RELATIONS R "
                                      "LEFT JOIN RDB$RELATION_FIELDS F ON F.RDB$RELATION_NAME = R.RDB$RELATION_NAME"),
                       std::nullopt);
    for (; !q->Eof(); q->Next()) {
        const QString table = q->Field(0).toString();
        present.insert(table);
        if (!q->Field(1).isNull())
            present.insert(table + u'.' + q->Field(1).toString());
    }
    q->Release();
    return present;
}

QString VersionProblem(const QSet<QString>& present)
{
    // Without the INI table, or in a database of another program, no version problem is answered,
    // and SchemaProblem still checks tables and columns.
    if (!present.contains(QStringLiteral("INI.INI_VALUE")) ||
        ReadVersionValue(QStringLiteral("ProgramName")) != QStringLiteral("Zorvik-P"))
        return {};
    const QString recorded = ReadVersionValue(QStringLiteral("ProgramVersion"));
    if (recorded.trimmed().isEmpty())
        return {};
    // A recorded "1.5" is reported. "2.0" and later pass, as does a blank record, which is turned
    // away above.
    if (TAppVersion(recorded) < TAppVersion(QStringLiteral("2.0")))
        return QStringLiteral("базата данни е от версия %1, чиято структура програмата не използва без обновяване")
            .arg(TAppVersion(recorded).ToString());
    return {};
}

} // namespace

QList<TSchemaTable> ReadSchemaScript(const QString& script)
{
    static const QRegularExpression createTable(
        QStringLiteral("\\bCREATE\\s+TABLE\\s+(\"[^\"]+\"|[A-Za-z0-9_$]+)\\s*\\("),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression constraint(QStringLiteral("^(CONSTRAINT|PRIMARY|UNIQUE|FOREIGN|CHECK)\\b"),
                                               QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression firstWord(QStringLiteral("^(\"[^\"]+\"|[A-Za-z0-9_$]+)"));
    const QString text = WithoutComments(script);
    QList<TSchemaTable> tables;
    qsizetype from = 0;
    // Each search starts at the closing parenthesis of the previous table, so text inside a
    // table's body is never taken for a further CREATE TABLE.
    for (QRegularExpressionMatch m = createTable.match(text, from); m.hasMatch(); m = createTable.match(text, from)) {
        TSchemaTable table{StoredName(m.captured(1)), {}};
        qsizetype end = 0;
        // capturedEnd(0) - 1 is the opening parenthesis that the pattern ends with.
        for (const QString& definition : Definitions(text, m.capturedEnd(0) - 1, end)) {
            // A table constraint starts with one of these keywords. A column definition starts
            // with its name, which firstWord takes.
            if (definition.isEmpty() || constraint.match(definition).hasMatch())
                continue;
            const QRegularExpressionMatch name = firstWord.match(definition);
            if (name.hasMatch())
                table.Columns << StoredName(name.captured(1));
        }
        tables << table;
        from = end;
    }
    return tables;
}

QString SchemaProblem()
{
    const QSet<QString> present = DatabaseColumns();
    if (const QString problem = VersionProblem(present); !problem.isEmpty())
        return problem;

    QFile file(AppFile(QStringLiteral("data/CreateNewDatabase.sql")));
    // Without a readable script, only the version check has counted.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList missing;
    for (const TSchemaTable& table : ReadSchemaScript(QString::fromUtf8(file.readAll()))) {
        // The version record is no part of the work: without it a database records no version, and the database
        // tool makes the table when it next runs.
        if (table.Name == QStringLiteral("INI"))
            continue;
        // A missing table is reported once, without also listing each of its columns.
        if (!present.contains(table.Name)) {
            missing << QStringLiteral("таблица %1").arg(table.Name);
            continue;
        }
        for (const QString& column : table.Columns)
            if (!present.contains(table.Name + u'.' + column))
                missing << QStringLiteral("колона %1.%2").arg(table.Name, column);
    }
    if (missing.isEmpty())
        return {};
    return QStringLiteral("в базата данни липсват %1").arg(missing.join(QStringLiteral(", ")));
}
