// The real program under an ordinary umask (022): a first start with the backup library, a run that dies of a fatal
// signal in its main window, and the next start. Afterwards no file it wrote — database, backups, logs, trace, crash
// report — may be read by others, and the world-readable logs of an older version are narrowed.
#include "AppFolder.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <csignal>
#include <sys/stat.h>

namespace {

using testsupport::ScopedAppDir;

class PrivateFilesProcess : public ::testing::Test
{
protected:
    void SetUp() override { fPreviousMask = ::umask(022); }
    void TearDown() override { ::umask(fPreviousMask); }

    void Start(QProcess& process, const QStringList& args) const { apptest::StartUnattended(process, app, args); }

    ScopedAppDir app;
    mode_t fPreviousMask = 0;
};

TEST_F(PrivateFilesProcess, NothingTheProgramWroteIsReadableByOthers)
{
    apptest::InstallTools(app);
    QDir().mkpath(app.File(QStringLiteral("system")));
    ASSERT_TRUE(QFile::link(testsupport::BuildAppDir() + QStringLiteral("/system/libpArkivo.so"),
                            app.File(QStringLiteral("system/libpArkivo.so"))));
    // What an older version left: patients' data readable by everybody.
    const QStringList older = {QStringLiteral("logs/eRecepies.log"), QStringLiteral("logs/I0xx.log"),
                               QStringLiteral("system/traceMavu.log"), QStringLiteral("logs/crash/sent/crash-1-1.txt")};
    for (const QString& file : older) {
        ASSERT_TRUE(testsupport::WriteFileBytes(app.File(file), "ЕГН 0041010101\n"));
        ASSERT_EQ(::chmod(QFile::encodeName(app.File(file)).constData(), 0644), 0);
    }

    QProcess first;
    Start(first, {QStringLiteral("--quit-after-start")});
    ASSERT_TRUE(first.waitForFinished(120000));
    ASSERT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();

    QProcess crashing;
    Start(crashing, {});
    QByteArray err;
    QElapsedTimer t;
    t.start();
    while (!err.contains("[window] MainWindow") && t.elapsed() < 120000 && crashing.state() == QProcess::Running) {
        crashing.waitForReadyRead(50);
        err += crashing.readAllStandardError();
    }
    ASSERT_TRUE(err.contains("[window] MainWindow")) << err.toStdString();
    ASSERT_EQ(::kill(pid_t(crashing.processId()), SIGSEGV), 0);
    ASSERT_TRUE(crashing.waitForFinished(30000));

    QProcess next;
    Start(next, {QStringLiteral("--quit-after-start")});
    ASSERT_TRUE(next.waitForFinished(120000));
    ASSERT_EQ(next.exitCode(), 0) << next.readAllStandardError().toStdString();

    // What the runs must have written.
    EXPECT_FALSE(
        QDir(app.File(QStringLiteral("logs/crash"))).entryList({QStringLiteral("crash-*")}, QDir::Files).isEmpty());
    EXPECT_FALSE(QDir(app.File(QStringLiteral("data/backups"))).entryList({QStringLiteral("*.tar.zst")}).isEmpty());

    // Public by nature: the settings (no patient data) and the files the test installed.
    const QStringList publicFiles = {QStringLiteral("pSettings.ini"), QStringLiteral("data/CreateNewDatabase.sql")};
    QStringList checked;
    QDirIterator it(app.Path(), QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString relative = file.mid(app.Path().size());
        if (publicFiles.contains(relative) || relative.startsWith(QStringLiteral("config/")) ||
            relative.startsWith(QStringLiteral("run/")))
            continue;
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & (S_IROTH | S_IWOTH | S_IXOTH), 0u)
            << relative.toStdString() << " " << std::oct << (st.st_mode & 07777);
        checked << relative;
    }
    for (const QString& expected : older + QStringList{QStringLiteral("data/ZORVIK_P.FDB")})
        EXPECT_TRUE(checked.contains(expected)) << expected.toStdString();
}

} // namespace
