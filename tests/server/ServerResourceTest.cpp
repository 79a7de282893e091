// The server's resources under a flood, seen from outside its process (server_child): 1,010 idle connections
// while the process may open only 1,024 files, and 300 connections each holding 900 KiB of a request that never
// ends. Either way a well-behaved client is answered within a second, the process does not spin, and its
// descriptors and memory stay bounded.
#include "AppFolder.h"
#include "TestSupport.h"
#include "db/FBConnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string kAsk = R"({"messageType":"dsmt_Ask","params":{}})";
const std::string kPractice =
    R"({"messageType":"dsmt_Practice","params":{"practice":"2201234567","name":"ИП Здраве"}})";

sockaddr_in Loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A well-behaved client: connects, writes one request, reads its reply (one JSON object). Answers the reply and
// how long it took from the connect on.
std::string AskOnce(quint16 port, const std::string& request, qint64& elapsedMs)
{
    QElapsedTimer clock;
    clock.start();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const sockaddr_in address = Loopback(port);
    std::string reply;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[512];
        while (reply.empty() || reply.back() != '}') {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            reply.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    elapsedMs = clock.elapsed();
    return reply;
}

// `count` connections begun without waiting; then waits (bounded) until each has connected or failed.
std::vector<int> OpenConnections(quint16 port, int count)
{
    std::vector<int> fds;
    const sockaddr_in address = Loopback(port);
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (fd < 0)
            break;
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        fds.push_back(fd);
    }
    std::vector<bool> settled(fds.size(), false);
    QElapsedTimer clock;
    clock.start();
    size_t open = fds.size();
    while (open > 0 && clock.elapsed() < 15000) {
        std::vector<pollfd> polls;
        std::vector<size_t> which;
        for (size_t i = 0; i < fds.size(); ++i)
            if (!settled[i]) {
                polls.push_back(pollfd{fds[i], POLLOUT, 0});
                which.push_back(i);
            }
        ::poll(polls.data(), polls.size(), 200);
        for (size_t p = 0; p < polls.size(); ++p)
            if (polls[p].revents != 0) {
                settled[which[p]] = true;
                --open;
            }
    }
    return fds;
}

void CloseAll(std::vector<int>& fds)
{
    for (const int fd : fds)
        ::close(fd);
    fds.clear();
}

QByteArray ProcFile(qint64 pid, const char* name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QString::fromLatin1(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

qint64 VmRssKiB(qint64 pid)
{
    for (const QByteArray& line : ProcFile(pid, "status").split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// User and system time of the process, in clock ticks.
qint64 CpuTicks(qint64 pid)
{
    const QByteArray stat = ProcFile(pid, "stat");
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

qsizetype OpenDescriptors(qint64 pid)
{
    return QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size();
}

class ServerResourceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        apptest::CreateInstallation(app);
        // The database belongs to the server's process from here on.
        TFBConnection::InstanceFree();
        child.setProcessEnvironment(apptest::ProgramEnvironment(app));
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/server_child"),
                    {QStringLiteral("--nofile"), QStringLiteral("1024")});
        ASSERT_TRUE(child.waitForStarted(10000));
        ASSERT_TRUE(child.waitForReadyRead(20000)) << "the server did not start";
        port = static_cast<quint16>(child.readLine().trimmed().toUInt());
        ASSERT_NE(port, 0);
        pid = child.processId();
        qint64 ms = 0;
        // The first request also opens the database.
        ASSERT_EQ(AskOnce(port, kPractice, ms), kAsk);
    }
    void TearDown() override
    {
        CloseAll(flood);
        child.closeWriteChannel();
        if (!child.waitForFinished(10000))
            child.kill();
        child.waitForFinished(5000);
    }

    // A known practice: answered from the database without writing.
    void ExpectAnsweredWithinASecond()
    {
        qint64 ms = 0;
        EXPECT_EQ(AskOnce(port, kPractice, ms), kAsk);
        EXPECT_LT(ms, 1000);
        std::printf("well-behaved client answered in %lld ms\n", static_cast<long long>(ms));
    }

    testsupport::ScopedAppDir app;
    QProcess child;
    quint16 port = 0;
    qint64 pid = 0;
    std::vector<int> flood;
};

TEST_F(ServerResourceTest, ThousandIdleConnectionsUnderAFileLimitNeitherStarveNorSpinTheServer)
{
    flood = OpenConnections(port, 1010);
    ASSERT_EQ(flood.size(), 1010u);
    // Past the time in which a newcomer is protected from giving way.
    QThread::msleep(400);
    ASSERT_EQ(child.state(), QProcess::Running);

    const qint64 before = CpuTicks(pid);
    QThread::msleep(1000);
    const qint64 busy = CpuTicks(pid) - before;
    // Idle connections cost the server nothing while they sit there (a tenth of a second of 100-tick seconds).
    EXPECT_LT(busy, 10) << busy << " ticks in a second";
    EXPECT_LT(OpenDescriptors(pid), 200);
    ExpectAnsweredWithinASecond();
    EXPECT_EQ(child.state(), QProcess::Running);
}

TEST_F(ServerResourceTest, ThreeHundredConnectionsHoldingLargeRequestsKeepMemoryBounded)
{
    const qint64 rssBefore = VmRssKiB(pid);
    const QByteArray held = "{\"messageType\":\"dsmt_Practice\",\"params\":{\"name\":\"" + QByteArray(900 * 1024, 'x');
    flood = OpenConnections(port, 300);
    std::vector<qsizetype> sent(flood.size(), 0);
    std::vector<bool> done(flood.size(), false);
    QElapsedTimer clock;
    clock.start();
    size_t pending = flood.size();
    while (pending > 0 && clock.elapsed() < 20000) {
        std::vector<pollfd> polls;
        std::vector<size_t> which;
        for (size_t i = 0; i < flood.size(); ++i)
            if (!done[i]) {
                polls.push_back(pollfd{flood[i], POLLOUT, 0});
                which.push_back(i);
            }
        ::poll(polls.data(), polls.size(), 200);
        for (size_t p = 0; p < polls.size(); ++p) {
            if (polls[p].revents == 0)
                continue;
            const size_t i = which[p];
            const ssize_t n = ::send(flood[i], held.constData() + sent[i], static_cast<size_t>(held.size() - sent[i]),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent[i] += n;
            if ((n < 0 && errno != EAGAIN) || sent[i] == held.size()) {
                done[i] = true;
                --pending;
            }
        }
    }
    QThread::msleep(400);
    const qint64 rssAfter = VmRssKiB(pid);
    std::printf("VmRSS %lld KiB before, %lld KiB with the connections held\n", static_cast<long long>(rssBefore),
                static_cast<long long>(rssAfter));
    EXPECT_LT(rssAfter - rssBefore, 32 * 1024);
    ExpectAnsweredWithinASecond();
    EXPECT_LT(OpenDescriptors(pid), 200);
    EXPECT_EQ(child.state(), QProcess::Running);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
