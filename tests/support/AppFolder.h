#pragma once

// An application folder for tests of the start-up: the database tool and the creation script of the build,
// and a database with a recorded version made on demand.

#include "db/FBDatabase.h"

#include "TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

namespace apptest {

inline void InstallTools(const testsupport::ScopedAppDir& app)
{
    const QString build = testsupport::BuildAppDir();
    QDir().mkpath(app.File(QStringLiteral("data")));
    ASSERT_TRUE(QFile::link(build + QStringLiteral("/Schemora"), app.File(QStringLiteral("Schemora"))));
    ASSERT_TRUE(QFile::copy(build + QStringLiteral("/data/CreateNewDatabase.sql"),
                            app.File(QStringLiteral("data/CreateNewDatabase.sql"))));
}

// Creates a database file with an INI table holding the given rows of section 'Version'
// (no table at all when withIni is false) and a table MARKER with one row naming `marker`.
inline void MakeDatabase(const QString& file, bool withIni, const QString& programName, const QString& version,
                         const QString& marker = QStringLiteral("live"))
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    TFBConnectParams params = DefaultConnectParams();
    params.Database = file;
    TFBDatabase::Create(params);
    auto db = TFBDatabase::Attach(params);
    db->ExecuteImmediate(QStringLiteral("CREATE TABLE MARKER (NAME VARCHAR(20))"));
    if (withIni)
        db->ExecuteImmediate(QStringLiteral(
            "CREATE TABLE INI (INI_SECTION VARCHAR(100), INI_KEY VARCHAR(100), INI_VALUE VARCHAR(1000))"));
    db->CommitRetaining();
    auto insert = db->Prepare(QStringLiteral("INSERT INTO MARKER (NAME) VALUES (?)"));
    insert->SetParam(0, marker);
    insert->Execute();
    if (withIni) {
        auto row = db->Prepare(QStringLiteral("INSERT INTO INI VALUES ('Version', ?, ?)"));
        if (!programName.isNull()) {
            row->SetParam(0, QStringLiteral("ProgramName"));
            row->SetParam(1, programName);
            row->Execute();
        }
        row->SetParam(0, QStringLiteral("ProgramVersion"));
        row->SetParam(1, version);
        row->Execute();
    }
    db->Commit();
}

inline QString ReadMarker(const QString& file)
{
    TFBConnectParams params = DefaultConnectParams();
    params.Database = file;
    auto db = TFBDatabase::Attach(params);
    auto q = db->Prepare(QStringLiteral("SELECT NAME FROM MARKER"));
    q->Execute();
    return q->Eof() ? QString() : q->Value(0).toString();
}

} // namespace apptest
