// The update check against the simulator's update folder over real TLS, and the local version file rules.

#include "Simulator.h"
#include "TestSupport.h"
#include "common/Connectivity.h"
#include "services/AppUpdate.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <memory>

namespace {

using testsupport::ReadFileText;
using testsupport::ScopedAppDir;
using testsupport::WriteFileBytes;

// One simulator for the suite, serving an update folder the tests write.
class UpdateCheck : public ::testing::Test
{
public:
    // The temporary folder is made first because its path is the simulator's --update-dir
    // argument; the simulator then serves whatever ServerFile writes there for the rest of the
    // suite.
    static void SetUpTestSuite()
    {
        updateDir = std::make_unique<QTemporaryDir>();
        sim = std::make_unique<testsupport::TSimulator>(QStringList{QStringLiteral("--update-dir"), updateDir->path()});
        ASSERT_TRUE(sim->Start()) << sim->Error().toStdString();
    }
    static void TearDownTestSuite()
    {
        // Releases the simulator before the folder it serves from, the reverse of the order
        // SetUpTestSuite made them in.
        sim.reset();
        updateDir.reset();
    }

protected:
    // Each test starts from the same state: the shared simulator is reset and its journal emptied,
    // so request counts start at zero. The check is forced on-line, no version information from an
    // earlier test is kept, the settings carry both host and CA, and the served file announces
    // 2.05 with CRLF line ends.
    void SetUp() override
    {
        ASSERT_NE(sim, nullptr);
        sim->Reset();
        sim->ClearJournal();
        SetAssumedOnline(true);
        // CurrentVersionInfo is state shared across checks and read by the assertions, so a value
        // left by the previous test would otherwise leak into this one.
        SetCurrentVersionInfo(std::nullopt);
        WriteSettings(true, true);
        ServerFile("[update]\r\nnewversion=2.05\r\nnewdate=01/06/2024\r\n");
    }
    // Hands std::nullopt back so the forced on-line state does not outlive the test.
    void TearDown() override { SetAssumedOnline(std::nullopt); }

    // The port is only known once the simulator has started, so the settings are written per test.
    // A false withHost leaves the endpoints section empty, and a false withCa drops the tls
    // section, which leaves the simulator's certificate unverifiable.
    void WriteSettings(bool withHost, bool withCa)
    {
        QByteArray ini = "[debug]\ntrace=0\n[endpoints]\n";
        if (withHost)
            ini += "updateHost=127.0.0.1:" + QByteArray::number(sim->Port()) + "\n";
        if (withCa)
            ini += "[tls]\ncaFile=" + sim->CaFile().toUtf8() + "\n";
        ASSERT_TRUE(WriteFileBytes(app.File(QStringLiteral("pSettings.ini")), ini));
    }
    static void ServerFile(const QByteArray& text)
    {
        // The check must ask for exactly this path under the update folder;
        // ANewerVersionIsAnnounced compares the GET's path against it.
        ASSERT_TRUE(WriteFileBytes(updateDir->path() + QStringLiteral("/novaup/Zorvik-P.inf"), text));
    }
    // Adds the bool result of each comparison, 0 or 1, per journal entry; entries for other
    // endpoints count nothing.
    static int UpdateRequests()
    {
        int n = 0;
        for (const QJsonObject& entry : sim->Journal())
            n += entry.value(QStringLiteral("endpoint")).toString() == QStringLiteral("update");
        return n;
    }

    // Static and shared by every test of the suite, so each test must clear their state in SetUp
    // rather than rely on a fresh simulator.
    static std::unique_ptr<QTemporaryDir> updateDir;
    static std::unique_ptr<testsupport::TSimulator> sim;
    // One app folder per test, so settings, logs and local version files written by one test are
    // gone for the next.
    ScopedAppDir app;
};

std::unique_ptr<QTemporaryDir> UpdateCheck::updateDir;
std::unique_ptr<testsupport::TSimulator> UpdateCheck::sim;

TEST_F(UpdateCheck, ANewerVersionIsAnnounced)
{
    // Seeded with a value so the assertion proves the check overwrites the message rather than
    // leaving it.
    QString message = QStringLiteral("stale");
    EXPECT_TRUE(CheckForNewVersion(TAppVersion(2, 3), message));
    EXPECT_EQ(message, QStringLiteral("Налична е новата версия 2.05 на продукта \"Zorvik-P\""));
    ASSERT_TRUE(CurrentVersionInfo());
    EXPECT_EQ(CurrentVersionInfo()->newVersion, QStringLiteral("2.05"));
    EXPECT_EQ(CurrentVersionInfo()->newDate, QStringLiteral("01/06/2024"));
    // The check creates the logs folder in the app folder on its way.
    EXPECT_TRUE(QFileInfo(app.File(QStringLiteral("logs"))).isDir());
    // The range probe first, then the file.
    const auto journal = sim->Journal();
    // Exactly two requests: a HEAD that probes the server before the GET of the control file. The
    // NoByteRanges case shows that a server answering the probe without byte ranges yields no
    // information.
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].value(QStringLiteral("method")).toString(), QStringLiteral("HEAD"));
    EXPECT_EQ(journal[1].value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
    EXPECT_EQ(journal[1].value(QStringLiteral("path")).toString(), QStringLiteral("/novaup/Zorvik-P.inf"));
}

struct NoNewsCase
{
    const char* name;
    const char* current;
    QByteArray serverFile;
    QByteArray simConfig; // merged into the simulator's configuration; empty: none
    // Equal-or-newer running versions keep the fetched information; failures of any kind leave
    // none.
    bool expectInfo;      // version information is kept (an equal version) or there is none
};

class UpdateCheckNoNews : public UpdateCheck, public ::testing::WithParamInterface<NoNewsCase>
{
};

// Every case answers false and clears the stale message; only whether version information remains
// differs.
TEST_P(UpdateCheckNoNews, AnswersFalseWithAnEmptyMessage)
{
    const NoNewsCase& c = GetParam();
    ServerFile(c.serverFile);
    // An empty simConfig means the reset simulator's default behaviour is kept.
    if (!c.simConfig.isEmpty())
        sim->Control(c.simConfig);
    QString message = QStringLiteral("stale");
    EXPECT_FALSE(CheckForNewVersion(TAppVersion(QString::fromUtf8(c.current)), message));
    EXPECT_TRUE(message.isEmpty());
    EXPECT_EQ(CurrentVersionInfo().has_value(), c.expectInfo);
}

// LF-only counterpart of the CRLF file SetUp serves, so both line ends are read.
const QByteArray kServer205 = "[update]\nnewversion=2.05\nnewdate=01/06/2024\n";

// For example, "P2.05" keeps its information and announces nothing, so the leading P is ignored
// when it is compared with the served 2.05. Running 3.00 against 2.05 likewise announces nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateCheckNoNews,
    ::testing::Values(NoNewsCase{"SameVersion", "2.05", kServer205, {}, true},
                      NoNewsCase{"PatchOfTheSameVersion", "P2.05", kServer205, {}, true},
                      NoNewsCase{"NewerRunning", "3.00", kServer205, {}, true},
                      NoNewsCase{"NoByteRanges", "2.03", kServer205, R"({"update": {"acceptRanges": false}})", false},
                      NoNewsCase{"EmptyFile", "2.03", "", {}, false},
                      NoNewsCase{"BlankLinesOnly", "2.03", "\r\n\r\n", {}, false},
                      NoNewsCase{"ServerError", "2.03", kServer205,
                                 R"({"faults": {"update": {"status": 500, "reason": "down"}}})", false},
                      NoNewsCase{"NoSuchFile", "2.03", kServer205, R"({"faults": {"update": {"status": 404}}})",
                                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// An update that brought no new program (a help page, a database patch) leaves the program's own version behind;
// the control file of the last complete run says what the installation is at, so the same update is not offered
// again after every start.
TEST_F(UpdateCheck, AnInstalledUpdateIsNotOfferedAgain)
{
    struct Case
    {
        const char* installed; // tools/Novaup/Zorvik-P.inf's newversion; nullptr: no such file
        bool announced;
    };
    // Against a served 2.05 with 2.3 running: no local file, an older "2.04" or an empty version
    // are announced. An equal "2.05" or a newer "2.06" is not.
    const Case cases[] = {{nullptr, true}, {"2.05", false}, {"2.04", true}, {"", true}, {"2.06", false}};
    const QString local = app.File(QStringLiteral("tools/Novaup/Zorvik-P.inf"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.installed ? c.installed : "(none)");
        // All cases share one app folder, so the previous case's local file is removed before each
        // run.
        QFile::remove(local);
        if (c.installed)
            ASSERT_TRUE(WriteFileBytes(local, QByteArray("[update]\nnewversion=") + c.installed + "\nnewdate=x\n"));
        QString message;
        EXPECT_EQ(CheckForNewVersion(TAppVersion(2, 3), message), c.announced);
        EXPECT_EQ(message.isEmpty(), !c.announced);
    }
}

// The simulator demands credentials for update requests; the check must still succeed.
TEST_F(UpdateCheck, AnAuthenticationRequestIsAnsweredWithEmptyCredentials)
{
    sim->Control(R"({"update": {"requireAuth": true}})");
    QString message;
    EXPECT_TRUE(CheckForNewVersion(TAppVersion(2, 3), message));
    // Accumulated over all entries, because the unauthenticated first attempt is journaled too.
    bool authorised = false;
    for (const QJsonObject& entry : sim->Journal()) {
        const QString auth =
            entry.value(QStringLiteral("headers")).toObject().value(QStringLiteral("Authorization")).toString();
        // The journal masks the credentials; the scheme and the answer show that the request was answered.
        authorised = authorised || (auth.startsWith(QStringLiteral("Basic")) &&
                                    entry.value(QStringLiteral("method")).toString() == QStringLiteral("GET") &&
                                    entry.value(QStringLiteral("status")).toInt() == 200);
    }
    EXPECT_TRUE(authorised);
}

TEST_F(UpdateCheck, OfflineAsksNothing)
{
    SetAssumedOnline(false);
    // Preset information makes the later assertion show that an off-line check clears it, not
    // merely leaves it unset.
    SetCurrentVersionInfo(TVersionInfo{QStringLiteral("9.99"), {}});
    QString message = QStringLiteral("stale");
    EXPECT_FALSE(CheckForNewVersion(TAppVersion(2, 3), message));
    EXPECT_TRUE(message.isEmpty());
    EXPECT_FALSE(CurrentVersionInfo()); // the last check's information is gone
    EXPECT_EQ(UpdateRequests(), 0);
}

TEST_F(UpdateCheck, WithoutAConfiguredHostNothingIsAsked)
{
    // The CA is still written, so only the missing host explains why no request is made.
    WriteSettings(false, true);
    QString message;
    EXPECT_FALSE(CheckForNewVersion(TAppVersion(2, 3), message));
    EXPECT_EQ(UpdateRequests(), 0);
}

TEST_F(UpdateCheck, AServerNotTrustedIsRefused)
{
    // Without the test CA the simulator's certificate cannot be verified: no information, however new the file.
    WriteSettings(true, false);
    QString message;
    EXPECT_FALSE(CheckForNewVersion(TAppVersion(2, 3), message));
    EXPECT_FALSE(CurrentVersionInfo());
    // The refused connection is logged to logs/Update.log together with the host's address.
    EXPECT_TRUE(ReadFileText(app.File(QStringLiteral("logs/Update.log"))).contains(QStringLiteral("127.0.0.1")));
}

TEST_F(UpdateCheck, AnOversizedFileIsRefused)
{
    // The served version 9.99 would be newer, but the 2 MiB of padding alone makes the check
    // answer false and keep no information.
    ServerFile("[update]\nnewversion=9.99\n" + QByteArray(2 * 1024 * 1024, ';'));
    QString message;
    EXPECT_FALSE(CheckForNewVersion(TAppVersion(2, 3), message));
    EXPECT_FALSE(CurrentVersionInfo());
}

// ---------------------------------------------------------------------------------------------------------------
// The local version file

struct LocalCase
{
    const char* name;
    const char* updaterCopy;  // tools/Novaup/Zorvik-P.inf; nullptr: none
    const char* downloadCopy; // tools/Novaup/download/tools/Novaup/Zorvik-P.inf; nullptr: none
    const char* server;       // the last check's newVersion; nullptr: none
    // The version the database reports, passed to NeedsToDownloadFiles.
    const char* db;
    bool needed;
};

// No simulator: these cases read only local files and the shared CurrentVersionInfo.
class LocalVersionFile : public ::testing::TestWithParam<LocalCase>
{
protected:
    ScopedAppDir app;
};

TEST_P(LocalVersionFile, DecidesWhetherFilesMustBeFetched)
{
    const LocalCase& c = GetParam();
    const QString updater = app.File(QStringLiteral("tools/Novaup/Zorvik-P.inf"));
    const QString download = app.File(QStringLiteral("tools/Novaup/download/tools/Novaup/Zorvik-P.inf"));
    auto write = [](const QString& file, const char* version) {
        if (version) {
            ASSERT_TRUE(WriteFileBytes(file, QByteArray("[update]\nnewversion=") + version + "\nnewdate=x\n"));
        }
    };
    write(updater, c.updaterCopy);
    write(download, c.downloadCopy);
    // Stands in for what the last check fetched; a null server clears it, and the database version
    // then decides.
    SetCurrentVersionInfo(c.server ? std::optional(TVersionInfo{QString::fromUtf8(c.server), {}}) : std::nullopt);

    // The download folder's copy wins over the updater's copy; with neither, the result is empty.
    EXPECT_EQ(GetIFile(), c.downloadCopy ? download : c.updaterCopy ? updater : QString());
    // Traces: local 2.04 against server 2.05 needs files, while a local 2.05 with server 2.06
    // needs them even though the database is only 2.03. Without a server, local 2.03 against
    // database 2.05 needs them.
    EXPECT_EQ(NeedsToDownloadFiles(TAppVersion(QString::fromUtf8(c.db))), c.needed);
    // The updater's copy is read once: it goes when it was the one read; the download folder's copy stays.
    EXPECT_EQ(QFileInfo::exists(updater), c.updaterCopy != nullptr && c.downloadCopy != nullptr);
    EXPECT_EQ(QFileInfo::exists(download), c.downloadCopy != nullptr);
    // Clears the shared information so it cannot reach the next parameter's run.
    SetCurrentVersionInfo(std::nullopt);
}

// DownloadCopyComesFirst: the download copy's 2.05 is read instead of the updater's 2.01, so
// nothing is needed for database 2.05.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalVersionFile,
    ::testing::Values(LocalCase{"NoLocalFile", nullptr, nullptr, "2.05", "2.03", true},
                      LocalCase{"NoLocalFileNoServer", nullptr, nullptr, nullptr, "2.05", true},
                      LocalCase{"LocalOlderThanServer", "2.04", nullptr, "2.05", "2.03", true},
                      LocalCase{"LocalSameAsServer", "2.05", nullptr, "2.05", "2.03", false},
                      LocalCase{"ServerDecidesOverDatabase", "2.05", nullptr, "2.06", "2.03", true},
                      LocalCase{"LocalNotOlderThanDatabase", "2.05", nullptr, nullptr, "2.05", false},
                      LocalCase{"LocalOlderThanDatabase", "2.03", nullptr, nullptr, "2.05", true},
                      LocalCase{"PatchMarkIgnored", "P2.05", nullptr, nullptr, "2.05", false},
                      LocalCase{"DownloadCopyComesFirst", "2.01", "2.05", nullptr, "2.05", false},
                      LocalCase{"DownloadCopyOnly", nullptr, "2.03", nullptr, "2.05", true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

struct UrlCase
{
    const char* name;
    QByteArray settings;
    const char* url;
};

class VersionFileAddress : public ::testing::TestWithParam<UrlCase>
{
protected:
    testsupport::ScopedAppDir app;
};

// The address comes only from updateHost in pSettings.ini; no simulator is involved.
TEST_P(VersionFileAddress, IsBuiltFromTheConfiguredHost)
{
    ASSERT_TRUE(testsupport::WriteFileBytes(app.File(QStringLiteral("pSettings.ini")), GetParam().settings));
    EXPECT_EQ(VersionFileUrl(), QString::fromUtf8(GetParam().url));
}

// A missing or whitespace-only host gives an empty address. A bare host gets the https scheme and
// the novaup path appended, and a trailing slash after a host path is not doubled. An explicit
// scheme and port are kept as written.
INSTANTIATE_TEST_SUITE_P(Cases, VersionFileAddress,
                         ::testing::Values(UrlCase{"NoHost", "[endpoints]\napiHost=x\n", ""},
                                           UrlCase{"BlankHost", "[endpoints]\nupdateHost=  \n", ""},
                                           UrlCase{"HostOnly", "[endpoints]\nupdateHost=updates.example\n",
                                                   "https://updates.example/novaup/Zorvik-P.inf"},
                                           UrlCase{"HostWithPathAndSlash",
                                                   "[endpoints]\nupdateHost=updates.example/zp/\n",
                                                   "https://updates.example/zp/novaup/Zorvik-P.inf"},
                                           UrlCase{"HostWithScheme", "[endpoints]\nupdateHost=https://127.0.0.1:4443\n",
                                                   "https://127.0.0.1:4443/novaup/Zorvik-P.inf"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
