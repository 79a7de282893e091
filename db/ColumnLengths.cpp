/*
 * Reads a table's text column lengths from the Firebird system tables, with one query per call.
 */
#include "db/ColumnLengths.h"

#include "db/Sql.h"

QHash<QString, int> TextColumnLengths(const QString& table)
{
    // The table name is matched in upper case. Columns whose character length is NULL are left out
    // by the query itself.
    auto q = OpenQuery(QStringLiteral("SELECT TRIM(RF.RDB$FIELD_NAME), F.RDB$CHARACTER_LENGTH "
                                      "FROM RDB$RELATION_FIELDS RF "
                                      "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
                                      "WHERE RF.RDB$RELATION_NAME = :TABLE AND F.RDB$CHARACTER_LENGTH IS NOT NULL"),
                       TParamList{{QStringLiteral("TABLE"), table.toUpper()}});
    QHash<QString, int> lengths;
    for (; !q->Eof(); q->Next())
        lengths.insert(q->Field(0).toString().trimmed().toUpper(), q->Field(1).toInt());
    q->Release();
    return lengths;
}
