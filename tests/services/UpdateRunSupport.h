#pragma once

// What the tests of the update run share: the stand-in programs Filora restarts, a process identifier Filora need
// not wait for, and the looks into the scratch installation's database and logs.

#include "TestSupport.h"
#include "db/Sql.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QThread>

namespace updatetest {

// Each "program" tells by a file in its working folder (the application folder) which of them Filora started.
inline const QByteArray kOldProgram = "#!/bin/sh\necho old > restarted.txt\n";
inline const QByteArray kNewProgram = "#!/bin/sh\necho new > restarted.txt\n";

// The identifier of a process that has ended already: Filora starts its work at once.
inline qint64 EndedProcessId()
{
    QProcess p;
    p.start(QStringLiteral("true"), {});
    p.waitForStarted();
    const qint64 pid = p.processId();
    p.waitForFinished();
    return pid;
}

inline QString FiloraLog(const testsupport::ScopedAppDir& app)
{
    return testsupport::ReadFileText(app.File(QStringLiteral("logs/Filora.log")));
}

// Filora works on after the run has handed over; its last log line tells that it is done. A bound for hangs only.
inline void WaitForFilora(const testsupport::ScopedAppDir& app)
{
    for (int i = 0; i < 300 && !FiloraLog(app).contains(QStringLiteral("Filora завърши с код")); ++i)
        QThread::msleep(100);
}

// The text the restarted program left, once its line is complete (the shell creates the file before it writes);
// empty when no program was started.
inline QString Restarted(const testsupport::ScopedAppDir& app)
{
    const QString mark = app.File(QStringLiteral("restarted.txt"));
    for (int i = 0; i < 100 && !testsupport::ReadFileText(mark).endsWith(u'\n'); ++i)
        QThread::msleep(50);
    return testsupport::ReadFileText(mark).trimmed();
}

inline QString VersionValue(const QString& key)
{
    return ReadQueryValue(QStringLiteral("SELECT INI_VALUE FROM INI WHERE INI_SECTION = 'Version' AND INI_KEY = :K"),
                          TParamList{{QStringLiteral("K"), key}})
        .toString();
}

inline void SetDbVersion(const QString& version)
{
    ExecQuery(QStringLiteral("UPDATE INI SET INI_VALUE = :V WHERE INI_SECTION = 'Version' AND "
                             "INI_KEY = 'ProgramVersion'"),
              TParamList{{QStringLiteral("V"), version}});
}

inline bool TableExists(const QString& name)
{
    return !ReadQueryValue(QStringLiteral("SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = :N"),
                           TParamList{{QStringLiteral("N"), name}})
                .isNull();
}

inline bool ColumnExists(const QString& table, const QString& column)
{
    return !ReadQueryValue(QStringLiteral("SELECT 1 FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = :T AND "
                                          "RDB$FIELD_NAME = :C"),
                           TParamList{{QStringLiteral("T"), table}, {QStringLiteral("C"), column}})
                .isNull();
}

inline void AddPrescriptions(int count)
{
    for (int id = 1; id <= count; ++id)
        ExecQuery(QStringLiteral("INSERT INTO WHITE_RECIPES (ID, NAME, IDN) VALUES (:ID, :NAME, '0000000000')"),
                  TParamList{{QStringLiteral("ID"), id}, {QStringLiteral("NAME"), QStringLiteral("Пациент")}});
}

inline int Prescriptions()
{
    return ReadQueryValue(QStringLiteral("SELECT COUNT(*) FROM WHITE_RECIPES")).toInt();
}

} // namespace updatetest
