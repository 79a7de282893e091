#pragma once

// Whether the database can be worked on as it is, without the update run that brings its schema up to the program's
// version. The program works on the tables and columns that its creation script (data/CreateNewDatabase.sql of the
// application folder) makes; a database that lacks one of them, or whose recorded version comes before 2.0 (the
// first layout the program uses directly), must wait for an update run.

#include <QList>
#include <QString>
#include <QStringList>

struct TSchemaTable
{
    QString Name;
    QStringList Columns;
};

// The tables a creation script makes, in its order, each with its columns: every CREATE TABLE with its column
// definitions (table constraints and comments left out). Quoted names keep their letters; other names are
// upper-cased, as the database stores them.
QList<TSchemaTable> ReadSchemaScript(const QString& script);

// Why the database of the shared connection cannot be worked on without an update, in words for the user and the
// log; empty when it can. Without the creation script in the application folder only the recorded version is
// looked at. Database errors are logged and raised (db/Sql.h).
QString SchemaProblem();
