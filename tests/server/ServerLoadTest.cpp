// Many clients at once against the server on a real database: each of 32 clients, on its own thread, sends 500
// requests one after the other (practice, login, a wrong type, text that is no JSON, in an order of its own) and
// must get exactly the reply of each; meanwhile a timer on the main thread, where the server runs, must never be
// held up for long. The run is bounded: should it not end in time, the server stops and the clients give up.
#include "AccountFixture.h"
#include "AppFolder.h"
#include "SessionServerHost.h"
#include "TestSession.h"
#include "TestSupport.h"
#include "db/FBConnection.h"
#include "server/DServer.h"
#include "server/RequestAssembler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kClients = 32;
constexpr int kRequests = 500;

// The stored text of a password hashed with few iterations: the logins of the run check a real hash without
// spending the run in the key derivation.
QString CheapHash(const QString& password)
{
    const QByteArray salt("load-test-salt16");
    const QByteArray secret = password.toUtf8();
    QByteArray hash(32, '\0');
    PKCS5_PBKDF2_HMAC(secret.constData(), int(secret.size()), reinterpret_cast<const unsigned char*>(salt.data()),
                      int(salt.size()), 100, EVP_sha256(), 32, reinterpret_cast<unsigned char*>(hash.data()));
    return QStringLiteral("pbkdf2-sha256$100$%1$%2")
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(hash.toBase64()));
}

struct TExchange
{
    std::string request;
    std::string reply;
};

// The exchanges of client `client`: the kinds rotate from a start of its own, so that a reply crossed between
// clients or shifted within one does not match.
std::string PracticeRequest(int client)
{
    return R"({"messageType":"dsmt_Practice","params":{"practice":")" + std::to_string(2200000000 + client) +
           R"(","name":"Load"}})";
}

std::vector<TExchange> Script(int client)
{
    const std::string ask = R"({"messageType":"dsmt_Ask","params":{}})";
    const std::string practice = PracticeRequest(client);
    const std::vector<TExchange> kinds = {
        {practice, ask},
        {R"({"messageType":"dsmt_UserLogin","params":{"login":"load","pass":"Secret"}})", ask},
        {R"({"messageType":"dsmt_Cancel","params":{}})",
         R"({"messageType":"dsmt_Cancel","params":{"error":"wrong message type!"}})"},
        {"no json " + std::to_string(client), R"({"messageType":"dsmt_Cancel","params":{"error":"Bad json format!"}})"},
    };
    std::vector<TExchange> script;
    for (int i = 0; i < kRequests; ++i)
        script.push_back(kinds[(i * (client % 3 + 1) + client) % kinds.size()]);
    return script;
}

// One client: a blocking socket, one request at a time. Answers what went wrong, empty when every reply was
// exactly the expected one and nothing more came.
std::string RunClient(int client, quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return "no socket";
    timeval timeout{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string failure;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        failure = "no connection";
    TRequestAssembler cutter(1024 * 1024);
    const std::vector<TExchange> script = Script(client);
    for (int i = 0; i < kRequests && failure.empty(); ++i) {
        const std::string& request = script[i].request;
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            failure = "send failed at " + std::to_string(i);
            break;
        }
        std::vector<TRequestAssembler::TValue> replies;
        while (replies.empty()) {
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                failure = "no reply to request " + std::to_string(i);
                break;
            }
            replies = cutter.Feed(QByteArray(buffer, n));
        }
        if (!failure.empty())
            break;
        const std::string got = replies.front().bytes.toStdString();
        if (replies.size() != 1 || cutter.InValue() || got != script[i].reply)
            failure = "request " + std::to_string(i) + ": " + request + " answered " + got;
    }
    if (failure.empty()) {
        // Nothing more may come after the last reply.
        timeval brief{0, 200000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &brief, sizeof brief);
        char extra = 0;
        if (::recv(fd, &extra, 1, 0) > 0)
            failure = "bytes after the last reply";
    }
    ::close(fd);
    return failure;
}

TEST(ServerLoad, ThirtyTwoClientsGetExactlyTheirRepliesWhileTheMainThreadStaysResponsive)
{
    testsupport::ScopedAppDir app;
    apptest::CreateInstallation(app);
    testsupport::TTestSession session;
    session.LogOut();
    testsupport::TSessionServerHost host(session);
    ASSERT_NE(accounttest::AddUser(QStringLiteral("load"), CheapHash(QStringLiteral("Secret"))), 0);

    TServerOptions options;
    options.port = 0;
    options.maxConnections = kClients;
    TDServer::GetInstance().SetHost(&host);
    ASSERT_TRUE(TDServer::GetInstance().StartListening(options));
    const quint16 port = TDServer::GetInstance().ServerPort();
    // Every client's practice is known before the run: its requests find it.
    for (int c = 0; c < kClients; ++c)
        ASSERT_EQ(TDServer::GetInstance().ProcessMessage(QString::fromStdString(PracticeRequest(c))),
                  QStringLiteral(R"({"messageType":"dsmt_Ask","params":{}})"));

    // The longest time between two turns of a 10 ms timer on the main thread.
    qint64 longestGapMs = 0;
    QElapsedTimer sinceTick;
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] { longestGapMs = std::max(longestGapMs, sinceTick.restart()); });
    sinceTick.start();
    tick.start();

    std::atomic<int> finished{0};
    std::vector<std::string> failures(kClients);
    std::vector<std::thread> clients;
    // The application's own kind of event loop, ended by the last client or, at the latest, after two minutes.
    QEventLoop loop;
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    QElapsedTimer run;
    run.start();
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&, c] {
            // The clients stand for other programs: 32 busy threads of the test's own must not take the main
            // thread's turns on a small machine, or the timer would measure the scheduler instead of the server.
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
            failures[c] = RunClient(c, port);
            if (++finished == kClients)
                QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
    loop.exec();
    const bool ended = finished.load() == kClients;
    tick.stop();
    // A run that did not end in time stops here: without the server every waiting client gives up.
    TDServer::DeactivateServerMode();
    for (std::thread& client : clients)
        client.join();
    EXPECT_TRUE(ended);
    for (int c = 0; c < kClients; ++c)
        EXPECT_EQ(failures[c], "") << "client " << c;
    EXPECT_LE(longestGapMs, 100);
    std::printf("%d clients x %d requests in %lld ms; longest main-thread gap %lld ms\n", kClients, kRequests,
                static_cast<long long>(run.elapsed()), static_cast<long long>(longestGapMs));
    // Nothing was stored twice.
    EXPECT_EQ(ReadQueryValue(QStringLiteral("SELECT COUNT(*) FROM PRACTICES")).toInt(), kClients);
    EXPECT_EQ(accounttest::AccountCount(), 1);
    TFBConnection::InstanceFree();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
