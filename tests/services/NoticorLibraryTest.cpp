// The messages library against the simulated messages service and a real database: notices stored once,
// the count reported after each fetch, faulty answers refused without a trace in the table, the walker stopped in
// the middle of a slow fetch.

#include "AppFolder.h"
#include "Noticor.h"
#include "NoticorCore.h"
#include "Simulator.h"
#include "TestSupport.h"
#include "common/IniFile.h"
#include "db/FBConnection.h"
#include "db/Sql.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <dlfcn.h>
#include <mutex>

using namespace std::chrono_literals;

namespace {

// The simulator's answer in most tests: three notices. The third replies to the first through
// parentId 101, and the second carries no parentId. The "fault": null also clears any fault set
// earlier.
const char* kThreeNotices = R"({"noticor": {"fault": null, "messages": [
    {"id": 101, "serverTime": "2024-03-01T09:00:00", "topic": "Спиране на услугата", "message": "Утре от 8 до 9 ч.",
     "type": 1, "parentId": 0},
    {"id": 102, "serverTime": "2024-03-02T10:30:00", "topic": "Нова версия", "message": "Вижте https://example.org",
     "type": 2},
    {"id": 103, "serverTime": "2024-03-03T11:00:00", "topic": "Re: Спиране", "message": "Услугата работи.",
     "type": 2, "parentId": 101}]}})";

// The number of rows in the NOTICOR table, read over the test's database connection.
int NoticeCount()
{
    return ReadQueryValue(QStringLiteral("SELECT COUNT(*) FROM NOTICOR")).toInt();
}

// The library as the program loads it, from the build's application folder.
class TLoadedLibrary
{
public:
    // Loads the library from system/ under the build's application folder. RTLD_NOW makes
    // unresolved symbols fail at load time. The three entry points are looked up by name and typed
    // like the declarations in Noticor.h. On failure all stay null, Loaded is false, and dlerror
    // tells why.
    TLoadedLibrary()
    {
        fHandle = dlopen((testsupport::BuildAppDir() + QStringLiteral("/system/libNoticor.so")).toUtf8().constData(),
                         RTLD_NOW | RTLD_LOCAL);
        if (!fHandle)
            return;
        Run = reinterpret_cast<decltype(&RunWalker)>(dlsym(fHandle, "RunWalker"));
        Stop = reinterpret_cast<decltype(&StopWalker)>(dlsym(fHandle, "StopWalker"));
        Check = reinterpret_cast<decltype(&CheckForNewMessage)>(dlsym(fHandle, "CheckForNewMessage"));
    }
    // Stop runs before dlclose, so no walker is left running in code that is being unloaded. Tests
    // that already called Stop end up calling it twice.
    ~TLoadedLibrary()
    {
        if (Stop)
            Stop();
        if (fHandle)
            dlclose(fHandle);
    }
    bool Loaded() const { return Run && Stop && Check; }

    decltype(&RunWalker) Run = nullptr;
    decltype(&StopWalker) Stop = nullptr;
    decltype(&CheckForNewMessage) Check = nullptr;

private:
    void* fHandle = nullptr;
};

// What the library posted, in order.
struct TPosted
{
    std::mutex Mutex;
    std::condition_variable Arrived;
    std::vector<std::pair<unsigned, intptr_t>> Messages;

    // The library treats the TPosted object as the window it posts to. Each post is recorded under
    // the mutex, then waiters are woken.
    static void Post(void* window, unsigned message, uintptr_t, intptr_t lParam)
    {
        auto* self = static_cast<TPosted*>(window);
        {
            std::lock_guard lock(self->Mutex);
            self->Messages.emplace_back(message, lParam);
        }
        self->Arrived.notify_all();
    }
    // True once at least count posts are recorded, false if the timeout passes first. The
    // predicate guards against spurious wake-ups.
    bool WaitFor(size_t count, std::chrono::seconds timeout)
    {
        std::unique_lock lock(Mutex);
        return Arrived.wait_for(lock, timeout, [&] { return Messages.size() >= count; });
    }
    size_t Count()
    {
        std::lock_guard lock(Mutex);
        return Messages.size();
    }
};

class NoticorLibraryTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        fSim = new testsupport::TSimulator();
        ASSERT_TRUE(fSim->Start()) << fSim->Error().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete fSim;
        fSim = nullptr;
    }

    // Every test gets a fresh installation, settings pointing at the simulator over TLS with its
    // CA file, and the three notices as the answer. The journal is cleared so NoticorRequests sees
    // only this test's requests.
    void SetUp() override
    {
        ASSERT_NE(fSim, nullptr);
        fSim->Reset();
        fSim->ClearJournal();
        apptest::CreateInstallation(fApp);
        WriteSettings(QStringLiteral("127.0.0.1:%1").arg(fSim->Port()), fSim->CaFile());
        fSim->Control(kThreeNotices);
    }
    // The database connection singleton is freed, so the next test opens its own installation's
    // database.
    void TearDown() override { TFBConnection::InstanceFree(); }

    void WriteSettings(const QString& host, const QString& caFile)
    {
        TIniFile ini(fApp.File(QStringLiteral("pSettings.ini")));
        ini.WriteString(QStringLiteral("endpoints"), QStringLiteral("noticorHost"), host);
        ini.WriteString(QStringLiteral("tls"), QStringLiteral("caFile"), caFile);
        ini.UpdateFile();
    }

    // The fifth value is the user's name, which must not appear in the request sent to the
    // service.
    static TNoticorParams Params()
    {
        static const TNoticorParams params{"",  "123456789012", "2201123456", "0500000001", "д-р Иван Петров", "1051",
                                           "P", "2201"};
        return params;
    }

    std::vector<QJsonObject> NoticorRequests() const
    {
        std::vector<QJsonObject> requests;
        for (const QJsonObject& entry : fSim->Journal())
            if (entry.value(QStringLiteral("endpoint")).toString() == QStringLiteral("noticor"))
                requests.push_back(entry);
        return requests;
    }

    static testsupport::TSimulator* fSim;
    testsupport::ScopedAppDir fApp;
};

testsupport::TSimulator* NoticorLibraryTest::fSim = nullptr;

TEST_F(NoticorLibraryTest, StoresNewNoticesOnceAndReportsTheirNumberAfterEachFetch)
{
    TLoadedLibrary library;
    ASSERT_TRUE(library.Loaded()) << dlerror();
    TPosted posted;
    const TNoticorParams params = Params();
    // With an interval of 1, a second fetch follows soon. The first posts 3 new notices, and the
    // second posts 0 because all three are already stored.
    ASSERT_TRUE(library.Run(&TPosted::Post, &posted, &params, 1));
    ASSERT_TRUE(posted.WaitFor(2, 60s));
    library.Stop();

    {
        std::lock_guard lock(posted.Mutex);
        ASSERT_GE(posted.Messages.size(), 2u);
        // lParam carries the number of notices stored by that fetch.
        EXPECT_EQ(posted.Messages[0], std::make_pair(unsigned(NOTICOR_WM_NEW_MESSAGES), intptr_t(3)));
        EXPECT_EQ(posted.Messages[1], std::make_pair(unsigned(NOTICOR_WM_NEW_MESSAGES), intptr_t(0)));
    }
    EXPECT_EQ(NoticeCount(), 3);
    auto row = OpenQuery(QStringLiteral("SELECT SERVER_TIME, TOPIC, MESSAGE, MESSAGE_TYPE, PARENT_ID FROM NOTICOR "
                                        "WHERE ID = :ID"),
                         TParamList{{QStringLiteral("ID"), 103}});
    ASSERT_FALSE(row->Eof());
    EXPECT_EQ(row->Field(0).toDateTime(), QDateTime(QDate(2024, 3, 3), QTime(11, 0)));
    EXPECT_EQ(row->Field(1).toString(), QStringLiteral("Re: Спиране"));
    EXPECT_EQ(row->Field(2).toString(), QStringLiteral("Услугата работи."));
    EXPECT_EQ(row->Field(3).toInt(), 2);
    EXPECT_EQ(row->Field(4).toInt(), 101);
    row->Release();

    // The installation is described to the service; the name of the user stays at home.
    const auto requests = NoticorRequests();
    ASSERT_GE(requests.size(), 2u);
    // The simulator journals each query parameter as a list; the first item is checked.
    const QJsonObject query = requests.front().value(QStringLiteral("query")).toObject();
    EXPECT_EQ(query.value(QStringLiteral("practice")).toArray().first().toString(), QStringLiteral("2201123456"));
    EXPECT_EQ(query.value(QStringLiteral("uin")).toArray().first().toString(), QStringLiteral("0500000001"));
    EXPECT_EQ(query.value(QStringLiteral("software")).toArray().first().toString(), QStringLiteral("P"));
    EXPECT_EQ(query.value(QStringLiteral("location")).toArray().first().toString(), QStringLiteral("2201"));
    EXPECT_FALSE(query.contains(QStringLiteral("currentUser")));

    // A one-time check finds nothing new in what is stored already.
    EXPECT_FALSE(library.Check(&params));
    EXPECT_EQ(NoticeCount(), 3);
}

TEST_F(NoticorLibraryTest, RefusedAnswerStoresNothingAndTheNextCycleTriesAgain)
{
    struct TCase
    {
        const char* name;
        const char* control; // the simulator's fault; null: the settings break the fetch
        bool trusted = true;
        bool down = false;
    };
    // "trusted" false clears the CA file, so the server certificate cannot be checked. "down"
    // points the URL at port 1.
    const TCase cases[] = {
        {"garbage", R"({"noticor": {"fault": "garbage"}})"},
        {"50 MB answer", R"({"noticor": {"fault": "big"}})"},
        {"100,000 levels deep", R"({"noticor": {"fault": "deep"}})"},
        {"HTTP 503", R"({"noticor": {"fault": 503}})"},
        {"not a list", R"({"noticor": {"fault": null, "messages": {"id": 1}}})"},
        {"untrusted server certificate", nullptr, false},
        {"service down", nullptr, true, true},
    };
    const std::atomic<bool> running{false};
    const TNoticorParams params = Params();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty table and no log. That shows the refused fetch stored
        // nothing yet wrote a log line.
        ExecQuery(QStringLiteral("DELETE FROM NOTICOR"));
        QFile::remove(fApp.File(QStringLiteral("logs/Noticor.log")));
        // The good answer is set first and the case's fault laid over it, so the fault decides the
        // refused cycle.
        fSim->Control(kThreeNotices);
        if (c.control)
            fSim->Control(c.control);
        // config stays as read from the settings for the retry. broken is a copy changed per case.
        noticor::TConfig config = noticor::ReadConfig(&params);
        noticor::TConfig broken = config;
        if (!c.trusted)
            broken.CaFile.clear();
        if (c.down) {
            QUrl url(broken.Url);
            url.setPort(1); // nothing listens there
            broken.Url = url.toString();
        }

        // A refused cycle returns nullopt. The good config then stores and returns all 3, showing
        // nothing was left half-written.
        EXPECT_EQ(noticor::RunCycle(broken, running), std::nullopt);
        EXPECT_EQ(NoticeCount(), 0);
        EXPECT_FALSE(testsupport::ReadFileText(fApp.File(QStringLiteral("logs/Noticor.log"))).isEmpty());

        fSim->Control(kThreeNotices);
        EXPECT_EQ(noticor::RunCycle(config, running), std::optional<int>(3));
        EXPECT_EQ(NoticeCount(), 3);
    }
}

TEST_F(NoticorLibraryTest, StoppingDuringASlowFetchEndsItWithoutAReport)
{
    // The answer is held for 120 s, far beyond any bound in this test.
    fSim->Control(R"({"faults": {"noticor": {"delay": 120}}})");
    TLoadedLibrary library;
    ASSERT_TRUE(library.Loaded()) << dlerror();
    TPosted posted;
    const TNoticorParams params = Params();
    // An interval of 3600 means only the first fetch happens during the test.
    ASSERT_TRUE(library.Run(&TPosted::Post, &posted, &params, 3600));
    // The request has reached the service, which sits on its answer.
    ASSERT_TRUE(fSim->JournalWhen([this](const auto&) { return !NoticorRequests().empty(); }, 30000).size() > 0);
    ASSERT_FALSE(NoticorRequests().empty());

    QElapsedTimer timer;
    timer.start();
    library.Stop();
    // Generous: only a stop that waits for the answer (two minutes) fails this.
    EXPECT_LT(timer.elapsed(), 30000);
    // The fetch ended by Stop posts nothing and stores nothing.
    EXPECT_EQ(posted.Count(), 0u);
    EXPECT_EQ(NoticeCount(), 0);
    // The delay is lifted before the next test.
    fSim->Control(R"({"faults": {"noticor": null}})");
}

TEST_F(NoticorLibraryTest, WithoutAConfiguredServiceNothingIsFetched)
{
    // Empty host and CA file: the library logs the missing noticorHost setting and makes no
    // request.
    WriteSettings(QString(), QString());
    TLoadedLibrary library;
    ASSERT_TRUE(library.Loaded()) << dlerror();
    TPosted posted;
    const TNoticorParams params = Params();
    ASSERT_TRUE(library.Run(&TPosted::Post, &posted, &params, 1));
    const QString log = fApp.File(QStringLiteral("logs/Noticor.log"));
    QElapsedTimer waited;
    waited.start();
    // Polls the log every 20 ms for up to 30 s until the setting is named.
    while (!testsupport::ReadFileText(log).contains(QStringLiteral("noticorHost")) && waited.elapsed() < 30000)
        QThread::msleep(20);
    ASSERT_TRUE(testsupport::ReadFileText(log).contains(QStringLiteral("noticorHost")));
    library.Stop();
    EXPECT_EQ(posted.Count(), 0u);
    EXPECT_TRUE(NoticorRequests().empty());
    // With an interval of 1 there were several cycles, yet the log holds one line.
    EXPECT_EQ(testsupport::ReadFileText(log).count(u'\n'), 1); // said once, not every cycle
}

// Kept: id 5, with its 600-character topic cut to kTopicChars, and id 8, whose unreadable
// serverTime is left invalid. Skipped, five in all: the string id "6", type 9, id -1, the
// non-numeric parentId "x", and the bare 3.
TEST(NoticorParseTest, ReadsNoticesAndLeavesOutWhatIsNotOne)
{
    QString error;
    QStringList skipped;
    const QByteArray longTopic = QByteArray("\"") + QByteArray(600, 'a') + "\"";
    const auto notices = noticor::ParseNotices(
        QByteArray(R"({"messages": [{"id": 5, "type": 1, "topic": )") + longTopic +
            R"(}, {"id": "6", "type": 1}, {"id": 7, "type": 9}, {"id": -1, "type": 1}, {"id": 8, "type": 2,
            "parentId": 5, "serverTime": "nonsense"}, {"id": 9, "type": 2, "parentId": "x"}, 3]})",
        error, skipped);
    ASSERT_TRUE(notices) << error.toStdString();
    ASSERT_EQ(notices->size(), 2u);
    EXPECT_EQ(notices->at(0).Id, 5);
    EXPECT_EQ(notices->at(0).Topic.size(), noticor::kTopicChars);
    EXPECT_EQ(notices->at(1).Id, 8);
    EXPECT_EQ(notices->at(1).ParentId, 5);
    EXPECT_FALSE(notices->at(1).ServerTime.isValid());
    EXPECT_EQ(skipped.size(), 5);
}

} // namespace
