#pragma once

// What every test program shares: readable Qt values in failure messages, whole-file reads and writes, the
// folders CTest hands a test (its temporary root, the published code-list samples, the source tree, the build's
// assembled application folder) and a fresh application folder per test. Implemented in TestSupport.cpp of the
// zorvik_testsupport library that every test and benchmark links.

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUuid>
#include <QVariant>
#include <cstdlib>
#include <gtest/gtest.h>
#include <ostream>
#include <vector>

// GoogleTest finds these by argument-dependent lookup, so they live in the namespace of the Qt types: the global
// one. Without them a failing comparison prints the raw bytes of the object.
void PrintTo(const QString& text, std::ostream* os);
void PrintTo(const QByteArray& bytes, std::ostream* os);
void PrintTo(const QVariant& value, std::ostream* os);

namespace testsupport {

// The whole file; empty when it cannot be read.
QByteArray ReadFileBytes(const QString& path);
// The whole file as UTF-8 text; empty when it cannot be read.
QString ReadFileText(const QString& path);
// Replaces the file with `data`, creating its folder; false when not everything was written.
bool WriteFileBytes(const QString& path, const QByteArray& data);

// Texts of a table of cases (UTF-8 literals) as a list.
QStringList Utf8List(const std::vector<const char*>& texts);

// The folder CTest gave this test executable (ZORVIK_TEST_TMP), created when missing.
QString TestTempRoot();

// The published code-list samples the project carries (tests/data/code-lists of the source tree).
QString CodeListSamplesDir();

// The source tree (for resources such as the simulator and the database script).
QString SourceDir();

// The assembled application folder of the build (build/app).
QString BuildAppDir();

// Makes `appDir` an application folder that can create its database: the build's schema tool (a link) and its
// creation script in data/. Answers what failed, empty on success.
QString InstallSchemaTools(const QString& appDir);

// Runs a command-line tool (pdftotext, pdftoppm, …) and answers its standard output; a tool that is missing or fails
// fails the test (naming `package`, the Debian package that brings it) and answers nothing.
QByteArray RunTool(const QString& tool, const QStringList& arguments, const char* package = "poppler-utils");

// For a test program whose every test runs off-line (a code-list lookup or a download never tries the network):
//   const auto* const kOffline = ::testing::AddGlobalTestEnvironment(testsupport::OfflineEnvironment());
// A test that goes on-line sets SetAssumedOnline(true) and puts false back at its end.
::testing::Environment* OfflineEnvironment();

// A fresh, empty application folder that GetRealAppPath() answers while the object lives.
class ScopedAppDir
{
public:
    ScopedAppDir();
    ~ScopedAppDir();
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
