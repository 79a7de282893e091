#pragma once

// Small helpers shared by the tests: a fresh application folder per test, the public test data.

#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <cstdlib>

namespace testsupport {

// The folder CTest gave this test executable (ZORVIK_TEST_TMP), created when missing.
inline QString TestTempRoot()
{
    QString root = qEnvironmentVariable("ZORVIK_TEST_TMP");
    if (root.isEmpty())
        root = QDir::tempPath() + QStringLiteral("/zorvik-tests");
    QDir().mkpath(root);
    return root;
}

// The public code-list samples and other shared test data; empty when they are not on this machine.
inline QString SharedDataDir()
{
    const QString dir = qEnvironmentVariable("ZORVIK_SHARED_DATA");
    return QDir(dir).exists() ? QDir(dir).absolutePath() : QString();
}

// The source tree (for resources such as the database script).
inline QString SourceDir()
{
    return qEnvironmentVariable("ZORVIK_SOURCE_DIR");
}

// The assembled application folder of the build (build/app).
inline QString BuildAppDir()
{
    return qEnvironmentVariable("ZORVIK_BUILD_APP");
}

// A fresh, empty application folder that GetRealAppPath() answers while the object lives.
class ScopedAppDir
{
public:
    ScopedAppDir()
        : fPath(TestTempRoot() + QStringLiteral("/app-") + QUuid::createUuid().toString(QUuid::Id128).left(12))
    {
        QDir(fPath).removeRecursively();
        QDir().mkpath(fPath);
        fPrevious = qEnvironmentVariable("ZORVIK_APP_DIR");
        qputenv("ZORVIK_APP_DIR", fPath.toUtf8());
    }
    ~ScopedAppDir()
    {
        if (fPrevious.isEmpty())
            qunsetenv("ZORVIK_APP_DIR");
        else
            qputenv("ZORVIK_APP_DIR", fPrevious.toUtf8());
        if (!qEnvironmentVariableIsSet("ZORVIK_KEEP_TEST_DIRS"))
            QDir(fPath).removeRecursively();
    }
    ScopedAppDir(const ScopedAppDir&) = delete;
    ScopedAppDir& operator=(const ScopedAppDir&) = delete;

    // The folder, ending in '/'.
    QString Path() const { return fPath + u'/'; }
    QString File(const QString& relative) const { return Path() + relative; }

private:
    QString fPath;
    QString fPrevious;
};

} // namespace testsupport
