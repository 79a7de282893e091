// The communicators below the C interface: downloads with the save dialog answered by the test, and name resolution
// through the DNS server named in dns.ini (a small DNS responder of the test's own).

#include "MavuTestSupport.h"
#include "Simulator.h"
#include "common/Errors.h"
#include "mavu/src/Communicators.h"
#include "mavu/src/MavuEnvironment.h"

#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace mavu;
using namespace mavutest;

namespace {

// Answers A queries for one name with 127.0.0.1 (NXDOMAIN for others) on a loopback UDP port; counts the queries.
class TFakeDns
{
public:
    // The constructor binds a UDP socket to the loopback address with port 0, so the system picks
    // a free port, and reads that port back with getsockname. The serving thread starts last, so
    // Serve only ever sees a socket that is already bound and has its timeout set.
    TFakeDns(QByteArray name) : fName(std::move(name))
    {
        fSocket = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fSocket, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fSocket, reinterpret_cast<sockaddr*>(&addr), &len);
        fPort = ntohs(addr.sin_port);
        // The 100 ms receive timeout makes recvfrom return regularly, so the loop can notice
        // fStop. Without it, the destructor's join would wait until some datagram happened to
        // arrive.
        timeval tv{0, 100000};
        ::setsockopt(fSocket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        fThread = std::thread([this] { Serve(); });
    }
    ~TFakeDns()
    {
        // fStop is set before join, so Serve leaves within one receive timeout. The socket is
        // closed only after the thread no longer uses it.
        fStop = true;
        fThread.join();
        ::close(fSocket);
    }
    int Port() const { return fPort; }
    // Read by the test thread while Serve increments it on its own thread, hence the atomic.
    int Queries() const { return fQueries; }

private:
    void Serve()
    {
        unsigned char buf[512];
        while (!fStop) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            // A timed-out receive returns -1. That, like any datagram shorter than the 12-byte DNS
            // header, is skipped and not counted.
            const ssize_t n = ::recvfrom(fSocket, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 12)
                continue;
            // Every datagram of at least header size counts as a query, whatever name it asks for.
            // The tests rely on this to tell whether the server was asked at all.
            ++fQueries;
            // The question's name as dotted text.
            QByteArray name;
            // The name's labels start right after the 12-byte header: a length byte, then that
            // many bytes, and a zero length ends the name. For "localhost" that is 9, the nine
            // letters, then 0, so p stops at 12 + 10 = 22 on the zero byte.
            size_t p = 12;
            while (p < size_t(n) && buf[p] != 0) {
                if (!name.isEmpty())
                    name += '.';
                name += QByteArray(reinterpret_cast<const char*>(buf + p + 1), buf[p]);
                p += buf[p] + 1;
            }
            // With p on the terminating zero, p + 5 spans that zero plus two bytes of type and two
            // of class. In the "localhost" example the question ends at offset 27.
            const size_t questionEnd = p + 5; // zero byte, type, class
            // The reply begins as a copy of the query's header and question, so the query ID and
            // the question go back unchanged.
            QByteArray reply(reinterpret_cast<const char*>(buf), qsizetype(questionEnd));
            const bool known = name.compare(fName, Qt::CaseInsensitive) == 0;
            // Bytes 2 and 3 are the header flags; only the second one differs between a known and
            // an unknown name.
            reply[2] = char(0x81);
            reply[3] = char(known ? 0x80 : 0x83);
            // Bytes 6–7 hold the answer count (one for the known name, zero otherwise), and bytes
            // 8–11 the authority and additional counts, which are cleared.
            reply[6] = 0;
            reply[7] = known ? 1 : 0;
            reply[8] = reply[9] = reply[10] = reply[11] = 0;
            // The fixed answer record is appended only when the answer count above says there is
            // one.
            if (known)
                reply += QByteArray::fromHex("c00c000100010000003c00047f000001");
            ::sendto(fSocket, reply.constData(), size_t(reply.size()), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }

    QByteArray fName;
    int fSocket = -1;
    int fPort = 0;
    // Written by the destructor on the test thread and read by Serve on its own thread.
    std::atomic<bool> fStop{false};
    std::atomic<int> fQueries{0};
    std::thread fThread;
};

// One simulator serves the whole suite. Each test gets its own application folder with a settings
// file, a certificate store and the library directory pointed at it.
class CommunicatorTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The simulator is created before Start, so TearDownTestSuite deletes it even when Start
        // fails.
        sim = new testsupport::TSimulator();
        ASSERT_TRUE(sim->Start()) << sim->Error().toStdString();
    }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NE(sim, nullptr);
        // The eight-character slice of a fresh UUID gives each test its own folder under the
        // temporary root, so files left by one test cannot affect another.
        app =
            testsupport::TestTempRoot() + QStringLiteral("/comm-") + QUuid::createUuid().toString(QUuid::Id128).left(8);
        QDir().mkpath(app + QStringLiteral("/system"));
        QDir().mkpath(app + QStringLiteral("/tools/INI"));
        QFile ini(app + QStringLiteral("/system/Settings.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // The settings make the library trust the simulator's CA, so the simulator's server
        // certificate passes the TLS check.
        ini.write(QStringLiteral("[tls]\r\ncaFile=%1\r\n").arg(sim->CaFile()).toUtf8());
        ini.close();
        // Both the library directory and the ZORVIK_CERTSTORE variable point into this test's
        // folder. The variable is simply overwritten by the next SetUp.
        SetLibraryDirForTests(app + QStringLiteral("/system"));
        MakeStore(app + QStringLiteral("/store"), sim->PkiDir(), {QStringLiteral("doctor")});
        qputenv("ZORVIK_CERTSTORE", (app + QStringLiteral("/store")).toUtf8());
    }
    void TearDown() override
    {
        // The chooser is reset first because a chooser lambda captures the finished test's locals
        // by reference.
        SetSaveFileChooserForTests({});
        SetLibraryDirForTests({});
        QDir(app).removeRecursively();
    }
    void WriteDnsIni(const QString& value) const
    {
        QFile f(app + QStringLiteral("/tools/INI/dns.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The value is written with a space on each side, so both DNS tests pass their value with
        // surrounding whitespace. A value of " " arrives as three spaces.
        f.write(QStringLiteral("[dns]\r\nvalue= %1 \r\n").arg(value).toUtf8());
    }
    // The bytes the simulator is expected to serve at /files/report.xml, which the download and
    // resolution tests compare against.
    QByteArray Fixture() const
    {
        return testsupport::ReadFileBytes(testsupport::SourceDir() +
                                          QStringLiteral("/tests/sim/fixtures/downloads/report.xml"));
    }

    static testsupport::TSimulator* sim;
    QString app;
};

testsupport::TSimulator* CommunicatorTest::sim = nullptr;

TEST_F(CommunicatorTest, DownloadIsSavedWhereTheUserChooses)
{
    QString suggested, filter;
    const QString target = app + QStringLiteral("/saved report.xml");
    // The chooser records the suggested name and the filter it was given, then returns a target
    // path containing a space.
    SetSaveFileChooserForTests([&](const QString& name, const QString& f) {
        suggested = name;
        filter = f;
        return target;
    });
    TMavuSendComunicator c;
    c.SetUri(sim->Base() + QStringLiteral("/files/report.xml"));
    // The status is 200, and the answer of a saved download is the chosen path in UTF-8, not the
    // file's bytes. The bytes are checked in the saved file itself.
    ASSERT_EQ(c.Send(TSendMethod::sm_GetDownload, false), 200);
    EXPECT_EQ(c.ReceivedFileName(), QStringLiteral("report.xml"));
    EXPECT_EQ(c.Answer(TSendMethod::sm_GetDownload), target.toUtf8());
    EXPECT_EQ(suggested, QStringLiteral("report.xml"));
    EXPECT_EQ(filter, QStringLiteral("Exported format(*.xml)"));
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), Fixture());

    // Declined: the answer is empty and nothing is written.
    SetSaveFileChooserForTests([](const QString&, const QString&) { return QString(); });
    // The same communicator is reused for the post variant. A declined choice still reports 200,
    // but leaves an empty answer.
    ASSERT_EQ(c.Send(TSendMethod::sm_PostDownload, false), 200);
    EXPECT_EQ(c.Answer(TSendMethod::sm_PostDownload), QByteArray());
}

TEST_F(CommunicatorTest, HostsAreResolvedThroughTheDnsServerOfDnsIni)
{
    // The fake server knows only "localhost", which is the host of the URL below, so the
    // successful fetch must have been resolved through it.
    TFakeDns dns("localhost");
    WriteDnsIni(QStringLiteral("127.0.0.1:%1").arg(dns.Port()));
    TMavuSendComunicator c;
    // The timeout keeps the failing lookup further down from hanging the test.
    c.SetTimeout(5);
    c.SetUri(QStringLiteral("https://localhost:%1/files/report.xml?noname=1").arg(sim->Port()));
    ASSERT_EQ(c.Send(TSendMethod::sm_Get, false), 200);
    EXPECT_EQ(c.ReceivedStream(), Fixture());
    // Only a lower bound is checked, because one lookup may send more than one query.
    EXPECT_GE(dns.Queries(), 1);

    // A name the server does not know fails with the server's answer, not through the system resolver.
    TMavuSendComunicator unknown;
    unknown.SetTimeout(5);
    unknown.SetUri(QStringLiteral("https://no-such-host.zorvik.test:%1/").arg(sim->Port()));
    // The unknown name must end in an EError exception, not in a returned status.
    EXPECT_THROW(unknown.Send(TSendMethod::sm_Get, false), EError);
    // A blank value switches the named server off: the system resolves again.
    WriteDnsIni(QStringLiteral(" "));
    TMavuSendComunicator plain;
    plain.SetUri(QStringLiteral("https://localhost:%1/files/report.xml?noname=1").arg(sim->Port()));
    // Queries from the earlier steps are counted first. Equality afterwards shows that the blank
    // setting sent nothing to the fake server.
    const int before = dns.Queries();
    EXPECT_EQ(plain.Send(TSendMethod::sm_Get, false), 200);
    EXPECT_EQ(dns.Queries(), before);
}

} // namespace
