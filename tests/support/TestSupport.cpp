/*
 * Implements the helpers that every test program shares. PrintTo overloads render Qt values
 * through QDebug or as quoted text. File reads and writes answer empty or false on error. Folder
 * lookups come from environment variables with build-time defaults. The file also holds the
 * off-line test environment and the per-test application folder. ScopedAppDir points
 * ZORVIK_APP_DIR at a fresh folder and puts the previous value back when destroyed, so nested
 * instances unwind in reverse order.
 */
#include "TestSupport.h"

#include "common/Connectivity.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

void PrintTo(const QByteArray& bytes, std::ostream* os)
{
    // QDebug escapes control and non-ASCII bytes, so a binary difference stays visible.
    QString text;
    QDebug(&text).nospace() << bytes;
    *os << text.toStdString();
}

void PrintTo(const QVariant& value, std::ostream* os)
{
    QString text;
    QDebug(&text) << value;
    *os << text.toStdString();
}

namespace testsupport {

QByteArray RunTool(const QString& tool, const QStringList& arguments, const char* package)
{
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty()) {
        ADD_FAILURE() << tool.toStdString() << " is not installed (Debian package " << package << ")";
        return {};
    }
    QProcess process;
    process.start(program, arguments);
    // Waits up to 60 seconds. A timeout and a nonzero exit code both fail the test, with the
    // tool's standard error in the message.
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        ADD_FAILURE() << tool.toStdString() << " failed: " << process.readAllStandardError().toStdString();
        return {};
    }
    return process.readAllStandardOutput();
}

QByteArray ReadFileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString ReadFileText(const QString& path)
{
    return QString::fromUtf8(ReadFileBytes(path));
}

bool WriteFileBytes(const QString& path, const QByteArray& data)
{
    // QFile does not create folders, so the parent folder is made before opening.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A short write answers false even though the file has already been truncated.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

QStringList Utf8List(const std::vector<const char*>& texts)
{
    QStringList list;
    for (const char* text : texts)
        list.append(QString::fromUtf8(text));
    return list;
}

QString TestTempRoot()
{
    // An unset or empty variable falls back to a fixed subfolder of the system temporary folder.
    QString root = qEnvironmentVariable("ZORVIK_TEST_TMP");
    if (root.isEmpty())
        root = QDir::tempPath() + QStringLiteral("/zorvik-tests");
    QDir().mkpath(root);
    return root;
}

// CTest sets both variables; the defaults of this build let a test program or a benchmark run by hand.
QString SourceDir()
{
    return qEnvironmentVariable("ZORVIK_SOURCE_DIR", QStringLiteral(ZORVIK_SOURCE_DIR_DEFAULT));
}

QString CodeListSamplesDir()
{
    return SourceDir() + QStringLiteral("/tests/data/code-lists");
}

QString BuildAppDir()
{
    return qEnvironmentVariable("ZORVIK_BUILD_APP", QStringLiteral(ZORVIK_BUILD_APP_DEFAULT));
}

QString InstallSchemaTools(const QString& appDir)
{
    const QString build = BuildAppDir();
    const QString app = appDir.endsWith(u'/') ? appDir : appDir + u'/';
    QDir().mkpath(app + QStringLiteral("data"));
    // Stops at the first failure and answers its text. The schema tool is linked, not copied, so
    // the build's current binary is the one used.
    if (!QFile::link(build + QStringLiteral("/Schemora"), app + QStringLiteral("Schemora")))
        return QStringLiteral("cannot link the schema tool of ") + build;
    if (!QFile::copy(build + QStringLiteral("/data/CreateNewDatabase.sql"),
                     app + QStringLiteral("data/CreateNewDatabase.sql")))
        return QStringLiteral("cannot copy the database script of ") + build;
    return QString();
}

namespace {

class TOfflineEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { SetAssumedOnline(false); }
    void TearDown() override { SetAssumedOnline(std::nullopt); }
};

} // namespace

::testing::Environment* OfflineEnvironment()
{
    return new TOfflineEnvironment; // GoogleTest takes ownership
}

// The name takes the first 12 hex digits of a fresh UUID. removeRecursively clears any leftover
// folder of the same name before it is recreated.
ScopedAppDir::ScopedAppDir()
    : fPath(TestTempRoot() + QStringLiteral("/app-") + QUuid::createUuid().toString(QUuid::Id128).left(12))
{
    QDir(fPath).removeRecursively();
    QDir().mkpath(fPath);
    fPrevious = qEnvironmentVariable("ZORVIK_APP_DIR");
    qputenv("ZORVIK_APP_DIR", fPath.toUtf8());
}

ScopedAppDir::~ScopedAppDir()
{
    // A previous value that was set but empty is indistinguishable from an unset one here, so both
    // end up unset.
    if (fPrevious.isEmpty())
        qunsetenv("ZORVIK_APP_DIR");
    else
        qputenv("ZORVIK_APP_DIR", fPrevious.toUtf8());
    // Setting ZORVIK_KEEP_TEST_DIRS to any value leaves the folder behind for inspection.
    if (!qEnvironmentVariableIsSet("ZORVIK_KEEP_TEST_DIRS"))
        QDir(fPath).removeRecursively();
}

} // namespace testsupport
