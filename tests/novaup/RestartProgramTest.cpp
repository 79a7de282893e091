// The restart program upd, built, in a scratch installation (linked into its tools/Novaup): it waits for the
// updater, puts the renewed components in place and starts the program again — and only for its own installation.

#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>

namespace {

using testsupport::BuildAppDir;
using testsupport::ReadFileBytes;
using testsupport::ReadFileText;
using testsupport::TestTempRoot;
using testsupport::WriteFileBytes;

// The identifier of a process that has ended already: upd does not wait for it.
QString EndedProcessId()
{
    // "true" exits at once. Waiting for it to finish before returning guarantees the identifier
    // belongs to a process that has already ended.
    QProcess p;
    p.start(QStringLiteral("true"), {});
    p.waitForStarted();
    const qint64 pid = p.processId();
    p.waitForFinished();
    return QString::number(pid);
}

// The "updater": a script that records its arguments (and which version it is) in its folder.
const QByteArray kOldUpdater = "#!/bin/sh\necho \"old $*\" > \"$(dirname \"$0\")/started\"\n";
// Differs from kOldUpdater only in its first word, so the "started" file shows which script ran.
const QByteArray kNewUpdater = "#!/bin/sh\necho \"new $*\" > \"$(dirname \"$0\")/started\"\n";

class RestartProgram : public ::testing::Test
{
public:
    // Lays out a scratch installation: the linked upd, an executable old updater, a download
    // folder holding a renewed updater and Novaup.dat, and an old Novaup.dat. A canary folder
    // beside the installation holds its own updater and download; refusals must leave it
    // unchanged.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        app = dir.path() + QStringLiteral("/app");
        ASSERT_TRUE(QDir().mkpath(app + QStringLiteral("/tools/Novaup")));
        // A link, not a copy, so upd runs from inside this scratch installation's tools/Novaup
        // folder.
        ASSERT_TRUE(QFile::link(BuildAppDir() + QStringLiteral("/tools/Novaup/upd"), Upd()));
        ASSERT_TRUE(WriteFileBytes(Updater(), kOldUpdater));
        ASSERT_TRUE(QFile::setPermissions(Updater(), QFile::permissions(Updater()) | QFileDevice::ExeOwner));
        // Downloads carry no executable bits.
        ASSERT_TRUE(WriteFileBytes(Download() + QStringLiteral("/Novaup"), kNewUpdater));
        ASSERT_TRUE(QFile::setPermissions(Download() + QStringLiteral("/Novaup"),
                                          QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        ASSERT_TRUE(WriteFileBytes(Download() + QStringLiteral("/Novaup.dat"), "renewed"));
        ASSERT_TRUE(WriteFileBytes(app + QStringLiteral("/tools/Novaup/Novaup.dat"), "old"));
        ASSERT_TRUE(WriteFileBytes(Canary() + QStringLiteral("/Novaup"), kOldUpdater));
        ASSERT_TRUE(
            QFile::setPermissions(Canary() + QStringLiteral("/Novaup"),
                                  QFile::permissions(Canary() + QStringLiteral("/Novaup")) | QFileDevice::ExeOwner));
        ASSERT_TRUE(WriteFileBytes(Canary() + QStringLiteral("/download/Novaup"), kNewUpdater));
    }

    QString Upd() const { return app + QStringLiteral("/tools/Novaup/upd"); }
    QString Updater() const { return app + QStringLiteral("/tools/Novaup/Novaup"); }
    QString Download() const { return app + QStringLiteral("/tools/Novaup/download"); }
    QString Canary() const { return dir.path() + QStringLiteral("/canary"); }

    // Returns the exit code, or -1 when upd crashed. stderr is kept in errors for failure
    // messages. With no program given, the scratch installation's upd runs.
    int Run(const QStringList& arguments, const QString& program = {})
    {
        QProcess upd;
        upd.start(program.isEmpty() ? Upd() : program, arguments);
        EXPECT_TRUE(upd.waitForStarted());
        EXPECT_TRUE(upd.waitForFinished(30000));
        errors = QString::fromUtf8(upd.readAllStandardError());
        return upd.exitStatus() == QProcess::NormalExit ? upd.exitCode() : -1;
    }

    // What a started updater wrote; empty when none was started within a few seconds.
    static QString Started(const QString& folder, int tries = 60)
    {
        const QString mark = folder + QStringLiteral("/started");
        // Polls every 50 ms until the script's echo has written its final newline, about 3 s with
        // the default 60 tries. A partly written mark is not taken as the answer.
        for (int i = 0; i < tries && !ReadFileText(mark).endsWith(u'\n'); ++i)
            QThread::msleep(50);
        return ReadFileText(mark).trimmed();
    }

    // Every entry below a folder with its content and executable bit.
    static QMap<QString, QByteArray> State(const QString& folder)
    {
        QMap<QString, QByteArray> state;
        QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // The key is the path below the folder. The value appends "+x" or "-x" to the content,
            // so a change to the executable bit alone also makes two snapshots differ.
            state.insert(path.mid(folder.size()), ReadFileBytes(path) + (QFileInfo(path).isExecutable() ? "+x" : "-x"));
        }
        return state;
    }

    QTemporaryDir dir{TestTempRoot() + QStringLiteral("/restart-XXXXXX")};
    QString app;
    QString errors;
};

TEST_F(RestartProgram, WaitsPutsTheComponentsInPlaceAndStartsTheRenewedUpdaterRunnable)
{
    // sleep 1 keeps a real process alive, so upd is given a process ID that is still running.
    QProcess updater; // stands for the updater that has to end first
    updater.start(QStringLiteral("sleep"), {QStringLiteral("1")});
    ASSERT_TRUE(updater.waitForStarted());
    QProcess upd;
    upd.start(Upd(), {QString::number(updater.processId()), Updater(), QStringLiteral("Novaup Novaup.dat;../escape"),
                      Download(), QStringLiteral("--unattended"), QStringLiteral("--assume-online"),
                      QStringLiteral("--delete-everything")});
    ASSERT_TRUE(upd.waitForStarted());
    // After 300 ms upd must still be running, which shows it waits for that process rather than
    // acting at once.
    EXPECT_FALSE(upd.waitForFinished(300)); // still waiting for the updater
    ASSERT_TRUE(updater.waitForFinished());
    ASSERT_TRUE(upd.waitForFinished(10000));
    EXPECT_EQ(upd.exitCode(), 0) << upd.readAllStandardError().toStdString();

    EXPECT_EQ(ReadFileBytes(app + QStringLiteral("/tools/Novaup/Novaup.dat")), QByteArray("renewed"));
    EXPECT_EQ(ReadFileBytes(Updater()), kNewUpdater);
    // The download had no executable bits; the renewed updater has those of the one it replaced, and it runs.
    EXPECT_TRUE(QFileInfo(Updater()).isExecutable());
    EXPECT_FALSE(QFileInfo(app + QStringLiteral("/tools/Novaup/Novaup.dat")).isExecutable());
    // Only the options an updater knows are passed on.
    EXPECT_EQ(Started(app + QStringLiteral("/tools/Novaup")),
              QStringLiteral("new SkipNovaupQuery --unattended --assume-online"));
    // The log goes to logs/upd.log at the installation root, and its last run must record exit
    // code 0.
    EXPECT_TRUE(ReadFileText(app + QStringLiteral("/logs/upd.log")).contains(QStringLiteral("upd завърши с код 0")));
}

TEST_F(RestartProgram, AProgramThatReplacesNothingGetsTheExecutableBits)
{
    // With no earlier updater there are no permission bits to carry over, yet the renewed one must
    // still come out executable.
    ASSERT_TRUE(QFile::remove(Updater()));
    EXPECT_EQ(Run({EndedProcessId(), Updater(), QStringLiteral("Novaup"), Download()}), 0) << errors.toStdString();
    EXPECT_TRUE(QFileInfo(Updater()).isExecutable());
    EXPECT_EQ(Started(app + QStringLiteral("/tools/Novaup")), QStringLiteral("new SkipNovaupQuery"));
}

// Each refusal is a named argument builder that runs on the fixture, so its paths point into that
// test's own scratch folder.
struct RefusalCase
{
    const char* name;
    std::function<QStringList(RestartProgram&)> arguments;
    // When true, upd runs through a second link under dir/other instead of the installation's own
    // upd.
    bool fromAnotherInstallation = false;
};

class RestartRefusal : public RestartProgram, public ::testing::WithParamInterface<RefusalCase>
{
};

// Nothing of the installation or beside it changes, nothing is started, and the log says why.
TEST_P(RestartRefusal, ChangesAndStartsNothing)
{
    const QStringList arguments = GetParam().arguments(*this);
    QString upd;
    if (GetParam().fromAnotherInstallation) {
        upd = dir.path() + QStringLiteral("/other/tools/Novaup/upd");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(upd).absolutePath()));
        ASSERT_TRUE(QFile::link(BuildAppDir() + QStringLiteral("/tools/Novaup/upd"), upd));
    }
    // Snapshots are taken before the run, so any created, changed or removed entry, or any changed
    // executable bit, fails the comparisons after it.
    const auto installation = State(app + QStringLiteral("/tools"));
    const auto canary = State(Canary());

    // Every refusal must end normally with exit code 5.
    EXPECT_EQ(Run(arguments, upd), 5) << errors.toStdString();

    EXPECT_EQ(State(app + QStringLiteral("/tools")), installation);
    EXPECT_EQ(State(Canary()), canary);
    // A short wait (6 tries, about 0.3 s; then 1 try for the canary) is enough here, since no
    // updater may start at all.
    EXPECT_EQ(Started(app + QStringLiteral("/tools/Novaup"), 6), QString());
    EXPECT_EQ(Started(Canary(), 1), QString());
    const QString log =
        ReadFileText(QFileInfo(upd.isEmpty() ? Upd() : upd).absolutePath() + QStringLiteral("/../../logs/upd.log"));
    // Accepts either the general refusal text or the message about the folder upd was started
    // from.
    EXPECT_TRUE(log.contains(QStringLiteral("Отказано")) || log.contains(QStringLiteral("не е стартирана от папка")))
        << log.toStdString();
}

const RefusalCase kRefusals[] = {
    {"ProgramOutsideTheInstallation",
     [](RestartProgram& t) {
         return QStringList{QStringLiteral("1"), t.Canary() + QStringLiteral("/Novaup"), QStringLiteral("Novaup"),
                            t.Canary() + QStringLiteral("/download")};
     }},
    {"TheShell",
     [](RestartProgram& t) {
         return QStringList{QStringLiteral("1"), QStringLiteral("/bin/sh"), QStringLiteral("Novaup"), t.Download()};
     }},
    {"ProgramUpAndOutOfTheInstallation",
     [](RestartProgram& t) {
         // The path text begins inside the installation, but ".." segments lead it out to the
         // canary updater.
         return QStringList{QStringLiteral("1"), t.app + QStringLiteral("/tools/Novaup/../../../canary/Novaup"),
                            QStringLiteral("Novaup"), t.Download()};
     }},
    {"AnotherProgramOfTheInstallation",
     [](RestartProgram& t) {
         // A program inside the installation that is not the updater.
         return QStringList{QStringLiteral("1"), t.app + QStringLiteral("/tools/Novaup/UnRAR"), QStringLiteral("UnRAR"),
                            t.Download()};
     }},
    {"ComponentsFromAFolderOutsideTheDownloadFolder",
     [](RestartProgram& t) {
         // The updater is valid, but the components come from the canary's download folder.
         return QStringList{QStringLiteral("1"), t.Updater(), QStringLiteral("Novaup"),
                            t.Canary() + QStringLiteral("/download")};
     }},
    {"ComponentsFromTheApplicationFolder",
     [](RestartProgram& t) {
         // The application folder itself is given as the component source.
         return QStringList{QStringLiteral("1"), t.Updater(), QStringLiteral("Novaup"), t.app};
     }},
    {"StartedFromAnotherInstallation",
     [](RestartProgram& t) {
         // The same arguments that succeed from the installation's own upd; only the program's
         // location differs.
         return QStringList{QStringLiteral("1"), t.Updater(), QStringLiteral("Novaup"), t.Download()};
     },
     true},
};

// Each instance is named after its case, so a failure shows which refusal broke.
INSTANTIATE_TEST_SUITE_P(Cases, RestartRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
