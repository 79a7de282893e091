// Throughput of the integration server for a known practice: 8 client threads, each with one connection, send
// `dsmt_Practice` requests one after the other and wait for each reply.
//
// ours:     the integration server on the main thread's event loop (assembly, code page, parsing, the practice
//           look-up in a database made by the schema tool, the reply).
// baseline: a bare QTcpServer on the main thread's event loop that answers every arrival with the same reply bytes,
//           without parsing and without a database.
// Figures are microseconds per request over all connections (wall time / requests), the best of interleaved
// rounds (the machine is shared); p50 and p99 are the latencies a client saw, in microseconds.
//
// Usage: bench_server [requests per connection per round]   (default 2000)
#include "AppFolder.h"
#include "server/DServer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kConnections = 8;
constexpr int kRounds = 3;
const std::string kRequest =
    R"({"messageType":"dsmt_Practice","params":{"practice":"2201234567","practiceUic":"121","name":"Bench"}})";
const QByteArray kReply = R"({"messageType":"dsmt_Ask","params":{}})";

struct TRound
{
    double microsPerRequest = 0;
    std::vector<double> latencies; // microseconds, every request of every connection
    bool ok = true;
};

// One connection's requests; its latencies are appended to `latencies`. False when a reply was wrong or missing.
bool RunConnection(quint16 port, int requests, std::vector<double>& latencies)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    char buffer[256];
    for (int i = 0; i < requests && ok; ++i) {
        const Clock::time_point start = Clock::now();
        ok = ::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(kRequest.size());
        std::string reply;
        while (ok && reply.size() < static_cast<size_t>(kReply.size())) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            ok = n > 0;
            if (ok)
                reply.append(buffer, static_cast<size_t>(n));
        }
        ok = ok && reply == kReply.toStdString();
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    ::close(fd);
    return ok;
}

// Runs the clients against `port` while the main thread's event loop serves them.
TRound RunRound(quint16 port, int requests)
{
    std::vector<std::vector<double>> latencies(kConnections);
    std::vector<char> ok(kConnections, 0);
    std::atomic<int> finished{0};
    std::vector<std::thread> clients;
    // A plain event loop: the servers are served as the application's loop serves them, without pauses.
    QEventLoop loop;
    const Clock::time_point start = Clock::now();
    for (int c = 0; c < kConnections; ++c)
        clients.emplace_back([&, c] {
            ok[c] = RunConnection(port, requests, latencies[c]);
            if (++finished == kConnections)
                QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
    loop.exec();
    const bool ended = finished.load() == kConnections;
    const double elapsed = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    for (std::thread& client : clients)
        client.join();
    TRound round;
    round.ok = ended;
    round.microsPerRequest = elapsed / (double(kConnections) * requests);
    for (int c = 0; c < kConnections; ++c) {
        round.ok = round.ok && ok[c];
        round.latencies.insert(round.latencies.end(), latencies[c].begin(), latencies[c].end());
    }
    std::sort(round.latencies.begin(), round.latencies.end());
    return round;
}

double Percentile(const std::vector<double>& sorted, double p)
{
    return sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * sorted.size()))];
}

// Answers every arrival with the reply, as if each were one request.
class TBareServer
{
public:
    TBareServer()
    {
        QObject::connect(&fServer, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = fServer.nextPendingConnection()) {
                socket->setParent(&fServer);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    socket->write(kReply);
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        fServer.listen(QHostAddress::LocalHost, 0);
    }
    quint16 Port() const { return fServer.serverPort(); }

private:
    QTcpServer fServer;
};

} // namespace

int main(int argc, char** argv)
{
    // From a plain shell the engine stopped here ("system_call_failed") unless FIREBIRD_LOCK was set when the
    // process started (setting it later in main did not help): such a run starts again with a lock folder of its own.
    if (!std::getenv("FIREBIRD_LOCK")) {
        char lock[] = "/tmp/bench_server-lock-XXXXXX";
        if (::mkdtemp(lock) && ::setenv("FIREBIRD_LOCK", lock, 1) == 0)
            ::execv("/proc/self/exe", argv);
    }
    const int requests = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString installError = apptest::CreateScratchInstallation(dir.path());
    if (!installError.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(installError));
        return 1;
    }
    TServerOptions options;
    options.port = 0;
    TDServer& server = TDServer::GetInstance();
    if (!server.StartListening(options)) {
        std::fprintf(stderr, "the server does not listen\n");
        return 1;
    }
    TBareServer bare;

    // Warm-up: the first request stores the practice; the rest find it.
    RunRound(server.ServerPort(), 50);
    RunRound(bare.Port(), 50);

    TRound ours{1e18, {}, true};
    TRound baseline{1e18, {}, true};
    for (int round = 0; round < kRounds; ++round) {
        TRound b = RunRound(bare.Port(), requests);
        TRound o = RunRound(server.ServerPort(), requests);
        if (!b.ok || !o.ok) {
            std::fprintf(stderr, "a reply was wrong or missing\n");
            return 1;
        }
        if (b.microsPerRequest < baseline.microsPerRequest)
            baseline = std::move(b);
        if (o.microsPerRequest < ours.microsPerRequest)
            ours = std::move(o);
    }
    TDServer::DeactivateServerMode();

    std::printf("%d connections x %d requests, best of %d rounds\n", kConnections, requests, kRounds);
    std::printf("requests per second: ours=%.0f baseline=%.0f\n", 1e6 / ours.microsPerRequest,
                1e6 / baseline.microsPerRequest);
    std::printf("latency p50 (us): ours=%.1f baseline=%.1f ratio=%.2f\n", Percentile(ours.latencies, 0.5),
                Percentile(baseline.latencies, 0.5),
                Percentile(ours.latencies, 0.5) / Percentile(baseline.latencies, 0.5));
    std::printf("latency p99 (us): ours=%.1f baseline=%.1f ratio=%.2f\n", Percentile(ours.latencies, 0.99),
                Percentile(baseline.latencies, 0.99),
                Percentile(ours.latencies, 0.99) / Percentile(baseline.latencies, 0.99));
    std::printf("server: ours=%.1f baseline=%.1f ratio=%.2f\n", ours.microsPerRequest, baseline.microsPerRequest,
                ours.microsPerRequest / baseline.microsPerRequest);
    return 0;
}
