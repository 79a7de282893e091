#pragma once

#include <QHash>
#include <QString>

// The lengths (in characters) of a table's text columns as the database declares them, so that forms hold a field
// to what its column can store instead of copying numbers that drift from the schema. Keys are the column names in
// upper case; columns without a character length (numbers, dates) are absent. Read from the database's metadata
// on each call; raises EDatabaseError as every read does.
QHash<QString, int> TextColumnLengths(const QString& table);
