// Filora on real folders: the built executable for what its caller sees (exit codes, the log, the restart), the
// library with one failing move for the all-or-nothing rule.

#include "TestSupport.h"
#include "companions/filora/FiloraTool.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using testsupport::ReadFileText;
using testsupport::WriteFileBytes;

QString BuiltFilora()
{
    return testsupport::BuildAppDir() + QStringLiteral("/tools/Novaup/Filora");
}

// A process that has already ended: Filora does not wait for it.
qint64 EndedProcessId()
{
    QProcess p;
    p.start(QStringLiteral("true"), {});
    p.waitForStarted();
    const qint64 pid = p.processId();
    p.waitForFinished();
    return pid;
}

// An application folder with an installed program and an update waiting in tools/Novaup/download.
class Filora : public ::testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        app = tmp.path() + QStringLiteral("/app/");
        Put(QStringLiteral("pZorvik"), "old program", true);
        Put(QStringLiteral("reports/Report.html"), "old report");
        Put(QStringLiteral("data/ZORVIK_P.FDB"), "database");
        PutNew(QStringLiteral("pZorvik"), "new program", true);
        PutNew(QStringLiteral("reports/Report.html"), "new report");
        PutNew(QStringLiteral("help/new/zorvik.html"), "new help");
        PutNew(QStringLiteral("Zorvik-P.inf"), "[update]\nnewversion=2.05\n");
        PutNew(QStringLiteral("files/part1.RAR"), "archive");
        PutNew(QStringLiteral("tools/Novaup/Zorvik-P.inf"), "[update]\nnewversion=2.05\n");
        // Filora works only on the installation whose tools/Novaup it is started from.
        ASSERT_TRUE(QFile::link(BuiltFilora(), FiloraPath()));
        // Beside the installation: what a refused run must not touch.
        ASSERT_TRUE(WriteFileBytes(Canary() + QStringLiteral("pZorvik"), "canary"));
    }

    QString FiloraPath() const { return app + QStringLiteral("tools/Novaup/Filora"); }
    QString Canary() const { return tmp.path() + QStringLiteral("/canary/"); }
    TFiloraSystem System() const
    {
        TFiloraSystem system;
        system.installation = app;
        system.processAlive = [](qint64) { return false; };
        system.start = [](const QString&, const QStringList&, const QString&) { return true; };
        return system;
    }

    void Put(const QString& relative, const QByteArray& data, bool executable = false)
    {
        ASSERT_TRUE(WriteFileBytes(app + relative, data));
        if (executable)
            QFile::setPermissions(app + relative, QFile::permissions(app + relative) | QFile::ExeOwner);
    }
    void PutNew(const QString& relative, const QByteArray& data, bool executable = false)
    {
        Put(QStringLiteral("tools/Novaup/download/") + relative, data, executable);
    }
    QString Download() const { return app + QStringLiteral("tools/Novaup/download/"); }
    QString Backup() const { return app + QStringLiteral("backup/"); }
    QString Text(const QString& relative) const { return ReadFileText(app + relative); }

    QStringList Arguments(qint64 pid, const QString& restart = QStringLiteral("False"),
                          const QString& wait = QStringLiteral("-1")) const
    {
        return {QString::number(pid),
                app,
                Download(),
                QStringLiteral("batch"),
                app + QStringLiteral("pZorvik"),
                Backup(),
                wait,
                restart};
    }

    int RunProgram(const QStringList& arguments)
    {
        QProcess p;
        p.start(program.isEmpty() ? FiloraPath() : program, arguments);
        EXPECT_TRUE(p.waitForStarted()) << p.errorString().toStdString();
        EXPECT_TRUE(p.waitForFinished(60000));
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // Nothing of the installed program changed and the update is still waiting.
    void ExpectUntouched()
    {
        EXPECT_EQ(Text(QStringLiteral("pZorvik")), QStringLiteral("old program"));
        EXPECT_EQ(Text(QStringLiteral("reports/Report.html")), QStringLiteral("old report"));
        EXPECT_FALSE(QFileInfo::exists(app + QStringLiteral("help/new/zorvik.html")));
        EXPECT_EQ(ReadFileText(Download() + QStringLiteral("pZorvik")), QStringLiteral("new program"));
        EXPECT_EQ(ReadFileText(Download() + QStringLiteral("reports/Report.html")), QStringLiteral("new report"));
        EXPECT_EQ(ReadFileText(Download() + QStringLiteral("help/new/zorvik.html")), QStringLiteral("new help"));
    }

    // Every entry below the canary folder with its content.
    QMap<QString, QByteArray> CanaryState() const
    {
        QMap<QString, QByteArray> state;
        QDirIterator it(Canary(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            state.insert(path.mid(Canary().size()), testsupport::ReadFileBytes(path));
        }
        return state;
    }

    void PutCanary(const QString& relative) { ASSERT_TRUE(WriteFileBytes(Canary() + relative, "canary")); }

    QTemporaryDir tmp;
    QString app;
    QString program; // the Filora started; empty: the installation's
};

TEST_F(Filora, ReplacesTheProgramKeepingTheOldFilesAndRestartsIt)
{
    // The restarted "program" is a script that leaves a mark: proof that Filora started it, from the app folder.
    Put(QStringLiteral("pZorvik"), "#!/bin/sh\npwd > restarted.txt\n", true);
    PutNew(QStringLiteral("pZorvik"), "#!/bin/sh\npwd > restarted.txt\n# new\n", true);

    EXPECT_EQ(RunProgram(Arguments(EndedProcessId(), QStringLiteral("True"))), fe_Ok);

    EXPECT_EQ(Text(QStringLiteral("pZorvik")), QStringLiteral("#!/bin/sh\npwd > restarted.txt\n# new\n"));
    EXPECT_TRUE(QFileInfo(app + QStringLiteral("pZorvik")).isExecutable());
    EXPECT_EQ(Text(QStringLiteral("reports/Report.html")), QStringLiteral("new report"));
    EXPECT_EQ(Text(QStringLiteral("help/new/zorvik.html")), QStringLiteral("new help"));
    EXPECT_EQ(Text(QStringLiteral("data/ZORVIK_P.FDB")), QStringLiteral("database"));
    // The old files, at their relative paths; a file that is new has no backup.
    EXPECT_EQ(ReadFileText(Backup() + QStringLiteral("pZorvik")), QStringLiteral("#!/bin/sh\npwd > restarted.txt\n"));
    EXPECT_EQ(ReadFileText(Backup() + QStringLiteral("reports/Report.html")), QStringLiteral("old report"));
    EXPECT_FALSE(QFileInfo::exists(Backup() + QStringLiteral("help/new/zorvik.html")));
    // The updater's working files stay out of the program; the kept control file goes in.
    EXPECT_FALSE(QFileInfo::exists(app + QStringLiteral("Zorvik-P.inf")));
    EXPECT_FALSE(QFileInfo::exists(app + QStringLiteral("files/part1.RAR")));
    EXPECT_TRUE(QFileInfo::exists(app + QStringLiteral("tools/Novaup/Zorvik-P.inf")));
    EXPECT_FALSE(QFileInfo::exists(Download()));

    const QString mark = app + QStringLiteral("restarted.txt");
    // The shell creates the file before it writes the line.
    for (int i = 0; i < 100 && !ReadFileText(mark).endsWith(u'\n'); ++i)
        QThread::msleep(50);
    EXPECT_EQ(ReadFileText(mark).trimmed() + u'/', QFileInfo(app).canonicalFilePath() + u'/');
    EXPECT_TRUE(Text(QStringLiteral("logs/Filora.log")).contains(QStringLiteral("Filora завърши с код 0")));
}

// A downloaded file carries no executable bits; replacing the program must not leave one that cannot be started.
TEST_F(Filora, ADownloadedProgramTakesTheExecutableBitsOfTheOneItReplaces)
{
    Put(QStringLiteral("pZorvik"), "#!/bin/sh\necho old > restarted.txt\n", true);
    PutNew(QStringLiteral("pZorvik"), "#!/bin/sh\necho new > restarted.txt\n");
    QFile::setPermissions(Download() + QStringLiteral("pZorvik"), QFile::ReadOwner | QFile::WriteOwner);
    ASSERT_FALSE(QFileInfo(Download() + QStringLiteral("pZorvik")).isExecutable());

    EXPECT_EQ(RunProgram(Arguments(EndedProcessId(), QStringLiteral("True"))), fe_Ok);

    EXPECT_TRUE(QFileInfo(app + QStringLiteral("pZorvik")).isExecutable());
    // Only what was executable becomes so: the report stays a plain file.
    EXPECT_FALSE(QFileInfo(app + QStringLiteral("reports/Report.html")).isExecutable());
    const QString mark = app + QStringLiteral("restarted.txt");
    // The shell creates the file before it writes the line.
    for (int i = 0; i < 100 && !ReadFileText(mark).endsWith(u'\n'); ++i)
        QThread::msleep(50);
    EXPECT_EQ(ReadFileText(mark).trimmed(), QStringLiteral("new"));
}

TEST_F(Filora, WaitsForTheProcessToEnd)
{
    QProcess sleeper;
    sleeper.start(QStringLiteral("sleep"), {QStringLiteral("1")});
    ASSERT_TRUE(sleeper.waitForStarted());
    QProcess filora;
    filora.start(FiloraPath(), Arguments(sleeper.processId()));
    ASSERT_TRUE(filora.waitForStarted());
    // While the program runs, its files stay as they are.
    QThread::msleep(300);
    EXPECT_EQ(Text(QStringLiteral("pZorvik")), QStringLiteral("old program"));
    sleeper.waitForFinished();
    ASSERT_TRUE(filora.waitForFinished(30000));
    EXPECT_EQ(filora.exitCode(), fe_Ok);
    EXPECT_EQ(Text(QStringLiteral("pZorvik")), QStringLiteral("new program"));
}

TEST_F(Filora, AProcessEndedButNotYetCollectedCountsAsEnded)
{
    // Our child ends at once and stays a zombie until we collect it, after Filora has run.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(0);
    EXPECT_EQ(RunProgram(Arguments(child, QStringLiteral("False"), QStringLiteral("30"))), fe_Ok);
    EXPECT_EQ(Text(QStringLiteral("pZorvik")), QStringLiteral("new program"));
    waitpid(child, nullptr, 0);
}

TEST_F(Filora, WithoutADownloadFolderNothingIsReplaced)
{
    ASSERT_TRUE(QDir(Download()).removeRecursively());
    EXPECT_EQ(RunProgram(Arguments(EndedProcessId())), fe_Ok);
    EXPECT_EQ(Text(QStringLiteral("pZorvik")), QStringLiteral("old program"));
}

struct RefusalCase
{
    const char* name;
    int exitCode;
    std::function<void(Filora&, QStringList&)> prepare;
};

class FiloraRefusal : public Filora, public ::testing::WithParamInterface<RefusalCase>
{
};

TEST_P(FiloraRefusal, ChangesNothing)
{
    QStringList arguments = Arguments(EndedProcessId());
    GetParam().prepare(*this, arguments);
    const auto canary = CanaryState();
    EXPECT_EQ(RunProgram(arguments), GetParam().exitCode);
    ExpectUntouched();
    EXPECT_EQ(CanaryState(), canary);
    if (GetParam().exitCode != fe_Usage && program.isEmpty()) {
        EXPECT_TRUE(Text(QStringLiteral("logs/Filora.log"))
                        .contains(QStringLiteral("Filora завърши с код %1").arg(GetParam().exitCode)));
    }
}

const RefusalCase kRefusals[] = {
    {"TooFewArguments", fe_Usage, [](Filora&, QStringList& a) { a.removeLast(); }},
    {"ProcessIdNotANumber", fe_Usage, [](Filora&, QStringList& a) { a[0] = QStringLiteral("abc"); }},
    {"ModeOtherThanBatch", fe_Usage, [](Filora&, QStringList& a) { a[3] = QStringLiteral("single"); }},
    {"MissingApplicationFolder", fe_Usage,
     [](Filora& f, QStringList& a) { a[1] = f.tmp.path() + QStringLiteral("/nowhere/"); }},
    {"ProcessStillRunning", fe_StillRunning,
     [](Filora&, QStringList& a) {
         a[0] = QString::number(QCoreApplication::applicationPid());
         a[6] = QStringLiteral("1");
     }},
    {"SymbolicLinkInTheUpdate", fe_Refused,
     [](Filora& f, QStringList&) {
         ASSERT_TRUE(QFile::link(QStringLiteral("/etc/passwd"), f.Download() + QStringLiteral("reports/passwd")));
     }},
    {"FolderLinkedOutsideTheApplication", fe_Refused,
     [](Filora& f, QStringList&) {
         // help/ of the program is a link to a folder elsewhere: writing help/new/zorvik.html would leave the
         // application folder.
         ASSERT_TRUE(QDir().mkpath(f.tmp.path() + QStringLiteral("/elsewhere")));
         ASSERT_TRUE(QFile::link(f.tmp.path() + QStringLiteral("/elsewhere"), f.app + QStringLiteral("help")));
     }},
    {"FolderWhereAFileGoes", fe_Refused,
     [](Filora& f, QStringList&) {
         ASSERT_TRUE(QDir().mkpath(f.app + QStringLiteral("reports/Report.html.d")));
         f.PutNew(QStringLiteral("reports/Report.html.d"), "a file where a folder stands");
     }},
    {"FileWhereAFolderGoes", fe_Refused,
     [](Filora& f, QStringList&) { f.Put(QStringLiteral("help"), "a file where a folder goes"); }},
    {"TargetInsideTheDownloadFolder", fe_Refused,
     [](Filora& f, QStringList&) { f.PutNew(QStringLiteral("tools/Novaup/download/x.txt"), "loop"); }},
    // The arguments may name only the installation Filora was started from, with its own folders and program.
    {"AnotherApplicationFolder", fe_Foreign,
     [](Filora& f, QStringList& a) {
         f.PutCanary(QStringLiteral("tools/Novaup/download/pZorvik"));
         a[1] = f.Canary();
         a[2] = f.Canary() + QStringLiteral("tools/Novaup/download/");
         a[4] = f.Canary() + QStringLiteral("pZorvik");
         a[5] = f.Canary() + QStringLiteral("backup/");
     }},
    {"ApplicationFolderThroughALinkElsewhere", fe_Foreign,
     [](Filora& f, QStringList& a) {
         ASSERT_TRUE(QFile::link(f.Canary(), f.tmp.path() + QStringLiteral("/alias")));
         a[1] = f.tmp.path() + QStringLiteral("/alias/");
     }},
    {"DownloadFolderElsewhere", fe_Foreign,
     [](Filora& f, QStringList& a) {
         f.PutCanary(QStringLiteral("new/pZorvik"));
         a[2] = f.Canary() + QStringLiteral("new/");
     }},
    {"DownloadFolderUpOutOfTheInstallation", fe_Foreign,
     [](Filora& f, QStringList& a) { a[2] = f.app + QStringLiteral("tools/Novaup/download/../../../../canary/"); }},
    {"TheApplicationFolderAsDownloadFolder", fe_Foreign, [](Filora& f, QStringList& a) { a[2] = f.app; }},
    {"BackupFolderElsewhere", fe_Foreign, [](Filora& f, QStringList& a) { a[5] = f.Canary(); }},
    {"AnotherProgramToRestart", fe_Foreign, [](Filora&, QStringList& a) { a[4] = QStringLiteral("/bin/sh"); }},
    {"StartedFromOutsideTheInstallation", fe_Foreign,
     [](Filora& f, QStringList&) {
         // A Filora of another installation: it acts on that one only, and refuses this one.
         f.program = f.tmp.path() + QStringLiteral("/other/tools/Novaup/Filora");
         ASSERT_TRUE(QDir().mkpath(f.tmp.path() + QStringLiteral("/other/tools/Novaup")));
         ASSERT_TRUE(QFile::link(BuiltFilora(), f.program));
     }},
    {"SpecialFile", fe_Refused,
     [](Filora& f, QStringList&) {
         const QByteArray fifo = QFile::encodeName(f.Download() + QStringLiteral("reports/pipe"));
         ASSERT_EQ(QProcess::execute(QStringLiteral("mkfifo"), {QString::fromUtf8(fifo)}), 0);
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, FiloraRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// A move that fails on its n-th call (counting every move, those of the undo too) or, with failUndo, on every move
// after the n-th.
TFiloraSystem FailingMove(TFiloraSystem system, int n, bool failUndo, int* calls)
{
    system.move = [n, failUndo, calls](const QString& from, const QString& to) {
        ++*calls;
        if (*calls == n || (failUndo && *calls > n))
            return false;
        return QFile::rename(from, to);
    };
    return system;
}

TEST_F(Filora, AFailedMovePutsEveryFileBack)
{
    // Files go in name order within a folder; fail on each of the first moves in turn.
    for (int n = 1; n <= 5; ++n) {
        SCOPED_TRACE(n);
        int calls = 0;
        EXPECT_EQ(RunFilora(Arguments(1), FailingMove(System(), n, false, &calls)), fe_Replace);
        ExpectUntouched();
        EXPECT_FALSE(QFileInfo::exists(app + QStringLiteral("tools/Novaup/Zorvik-P.inf")));
    }
}

TEST_F(Filora, AnUndoThatFailsIsReported)
{
    int calls = 0;
    EXPECT_EQ(RunFilora(Arguments(1), FailingMove(System(), 3, true, &calls)), fe_RollbackFailed);
    EXPECT_TRUE(Text(QStringLiteral("logs/Filora.log")).contains(QStringLiteral("не може да бъде върнат")));
}

TEST_F(Filora, ARestartThatFailsIsReportedAfterTheFilesAreInPlace)
{
    TFiloraSystem system = System();
    system.start = [](const QString&, const QStringList&, const QString&) { return false; };
    EXPECT_EQ(RunFilora(Arguments(1, QStringLiteral("True")), system), fe_Restart);
    EXPECT_EQ(Text(QStringLiteral("pZorvik")), QStringLiteral("new program"));
}

// The options after the fixed arguments say how the program ran; it is started again with those Filora knows.
TEST_F(Filora, RestartsTheProgramWithTheOptionsItRanWith)
{
    TFiloraSystem system = System();
    QStringList started;
    system.start = [&](const QString&, const QStringList& arguments, const QString&) {
        started = arguments;
        return true;
    };
    const QStringList options{QStringLiteral("--unattended"), QStringLiteral("--assume-online"),
                              QStringLiteral("--delete-everything"), QStringLiteral("D"),
                              QStringLiteral("--assume-offline")};
    EXPECT_EQ(RunFilora(Arguments(1, QStringLiteral("True")) + options, system), fe_Ok);
    EXPECT_EQ(started, QStringList({QStringLiteral("--unattended"), QStringLiteral("--assume-online"),
                                    QStringLiteral("--assume-offline")}));
    EXPECT_EQ(Text(QStringLiteral("pZorvik")), QStringLiteral("new program"));
    // Too few arguments is still a usage error.
    EXPECT_EQ(RunFilora(Arguments(1).mid(0, 7), system), fe_Usage);
}

// Without an installation of its own (not started from a tools/Novaup folder) Filora does nothing at all.
TEST_F(Filora, WithoutAnInstallationOfItsOwnNothingIsDone)
{
    TFiloraSystem system = System();
    system.installation.clear();
    EXPECT_EQ(RunFilora(Arguments(1), system), fe_Foreign);
    ExpectUntouched();
    EXPECT_FALSE(QFileInfo::exists(app + QStringLiteral("logs")));
}

} // namespace
