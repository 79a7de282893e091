/*
 * Builds, changes and reads back Firebird databases for the backup library's tests. Each helper
 * attaches to the given file with DefaultConnectParams, does its work and commits, so calls can
 * follow one another on the same file. MakeDatabaseWithData sets up the starting state, and
 * SetMarker and SetPrescriptions change it. DataState then gives a string that differs between
 * such states, so a restored file can be matched to the state it came from.
 */
#pragma once

// A database with data in a fresh application folder, for the backup library's tests.

#include "AppFolder.h"
#include "ArkivoEngine.h"
#include "TestSupport.h"
#include "db/FBDatabase.h"

#include <QFile>
#include <gtest/gtest.h>

namespace arkivotest {

// Keeps only the file, user name and password of the default parameters; nothing else from them
// reaches the library.
inline parkivo::TDatabaseTarget Target(const QString& file)
{
    const TFBConnectParams params = DefaultConnectParams();
    return parkivo::TDatabaseTarget{file, params.UserName, params.Password};
}

// MARKER names the state; ITEMS holds `rows` rows of text, inserted in one transaction.
inline void MakeDatabaseWithData(const QString& file, const QString& marker, int rows = 2000)
{
    apptest::MakeDatabase(file, true, QStringLiteral("Zorvik-P"), QStringLiteral("2.00"), marker);
    TFBConnectParams p = DefaultConnectParams();
    p.Database = file;
    auto db = TFBDatabase::Attach(p);
    db->ExecuteImmediate(QStringLiteral("CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(200))"));
    // The new table is committed before the insert below is prepared against it, and the
    // transaction stays open for the rows.
    db->CommitRetaining();
    auto insert = db->Prepare(QStringLiteral("INSERT INTO ITEMS (ID, NAME) VALUES (?, ?)"));
    for (int i = 1; i <= rows; ++i) {
        insert->SetParam(0, i);
        insert->SetParam(1, QStringLiteral("Ред № %1 — лекарство").arg(i));
        insert->Execute();
    }
    db->Commit();
}

inline void SetMarker(const QString& file, const QString& marker)
{
    TFBConnectParams p = DefaultConnectParams();
    p.Database = file;
    auto db = TFBDatabase::Attach(p);
    auto q = db->Prepare(QStringLiteral("UPDATE MARKER SET NAME = ?"));
    q->SetParam(0, marker);
    q->Execute();
    // Besides renaming the marker, this keeps only rows with ID 1 to 10. With the default 2000
    // rows, DataState goes from "A/2000" to "B/10", so a restore of the older state shows in both
    // parts.
    db->ExecuteImmediate(QStringLiteral("DELETE FROM ITEMS WHERE ID > 10"));
    db->Commit();
}

// Gives the database a prescription table (when it has none) holding exactly `count` prescriptions.
inline void SetPrescriptions(const QString& file, int count)
{
    TFBConnectParams p = DefaultConnectParams();
    p.Database = file;
    auto db = TFBDatabase::Attach(p);
    auto has =
        db->Prepare(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'WHITE_RECIPES'"));
    has->Execute();
    if (has->Value(0).toInt() == 0) {
        db->ExecuteImmediate(QStringLiteral("CREATE TABLE WHITE_RECIPES (ID INTEGER NOT NULL PRIMARY KEY)"));
        db->CommitRetaining();
    }
    db->ExecuteImmediate(QStringLiteral("DELETE FROM WHITE_RECIPES"));
    auto insert = db->Prepare(QStringLiteral("INSERT INTO WHITE_RECIPES (ID) VALUES (?)"));
    for (int i = 1; i <= count; ++i) {
        insert->SetParam(0, i);
        insert->Execute();
    }
    db->Commit();
}

// "<marker>/<row count>": what a restore must bring back.
inline QString DataState(const QString& file)
{
    TFBConnectParams p = DefaultConnectParams();
    p.Database = file;
    auto db = TFBDatabase::Attach(p);
    auto q = db->Prepare(QStringLiteral("SELECT (SELECT FIRST 1 NAME FROM MARKER), COUNT(*) FROM ITEMS"));
    q->Execute();
    return q->Value(0).toString() + u'/' + q->Value(1).toString();
}

} // namespace arkivotest
