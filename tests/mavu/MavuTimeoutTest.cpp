// The timeout of a request is a silent-socket timeout: through the library (dlopen) with Settings.ini trace=1 and
// timeout=2, which replaces the Timeout argument. A body that keeps arriving for longer than the timeout is
// received whole; a server that stays silent for the timeout, before the answer or in the middle of its body,
// gives the error answer within the timeout and a second. The simulator's "drip" rule sends a body in pieces.
//
// The time limits are behaviour bounds (a silent line is given up after the timeout, not after the whole answer
// or after libcurl's averaging window), measured generously: they are not speed tests.

#include "LibrarySuite.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace mavutest;

namespace {

constexpr int kTimeoutSeconds = 2;       // Settings.ini [debug] timeout
constexpr qint64 kGiveUpWithinMs = 3500; // the timeout and a generous second and a half
constexpr int kArgumentTimeout = 60;     // what the callers pass; the setting replaces it

class MavuTimeoutTest : public TLibrarySuite<MavuTimeoutTest>
{
protected:
    static void SetUpTestSuite()
    {
        StartSuite(QStringLiteral("timeout-app"), {QStringLiteral("doctor")}, [](const testsupport::TSimulator& s) {
            return QStringLiteral("[debug]\r\ntrace=1\r\ntimeout=%1\r\n[tls]\r\ncaFile=%2\r\n")
                .arg(kTimeoutSeconds)
                .arg(s.CaFile())
                .toUtf8();
        });
    }

    // The fixture file of the download endpoint and a plain GET of it (no file name announced: the body is the
    // answer).
    static QByteArray Fixture()
    {
        return testsupport::ReadFileBytes(testsupport::SourceDir() +
                                          QStringLiteral("/tests/sim/fixtures/downloads/report.xml"));
    }
    QByteArray Download() const
    {
        const QString url = sim->Base() + QStringLiteral("/files/report.xml?noname=1");
        return lib->Take(
            lib->SendToMavuEx(MAVU_NS_MAVU, MAVU_SM_GET, 0, "", 1, url.toUtf8().constData(), kArgumentTimeout));
    }
    // A signed issue (POST) with a fresh token.
    QByteArray Issue(const QByteArray& token) const
    {
        const QString url = sim->Base() + QStringLiteral("/v3/eprescription/doctor/issue");
        const QByteArray body = P001Message(QStringLiteral("LRN-TIMEOUT"));
        return lib->Take(lib->SendToMavu(MAVU_NS_MAVU, MAVU_SM_POST, 1, token.constData(), body.constData(),
                                         kDoctor.toUtf8().constData(), 1, url.toUtf8().constData(), kArgumentTimeout));
    }
    QByteArray Token() const
    {
        const QString uri = sim->AuthBase() + QStringLiteral("/token");
        const QByteArray answer =
            lib->Take(lib->GetTokenMavu(MAVU_NS_MAVU, kDoctor.toUtf8().constData(), 1, uri.toUtf8().constData(), 10));
        return XmlValues(answer).value(QStringLiteral("accessToken")).toUtf8();
    }
    // One fault rule on an endpoint, for the next request only.
    static void Fault(const char* endpoint, QJsonObject rule)
    {
        rule.insert(QStringLiteral("times"), 1);
        const QJsonObject faults{{QString::fromLatin1(endpoint), rule}};
        sim->Control(QJsonDocument(QJsonObject{{QStringLiteral("faults"), faults}}).toJson(QJsonDocument::Compact));
    }
    static QJsonObject Drip(double pause, int pieceBytes)
    {
        return {{QStringLiteral("drip"), pause}, {QStringLiteral("dripBytes"), pieceBytes}};
    }
    static int Pieces(int bodySize, int pieces) { return (bodySize + pieces - 1) / pieces; }

    static void ExpectTimeoutAnswer(const QByteArray& answer, const char* func)
    {
        const auto values = XmlValues(answer);
        EXPECT_EQ(values.value(QStringLiteral("messageType")), QStringLiteral("9999")) << answer.toStdString();
        EXPECT_EQ(values.value(QStringLiteral("faultyAttribute")), QString::fromLatin1(func));
        EXPECT_TRUE(values.value(QStringLiteral("reason"))
                        .contains(QStringLiteral("в рамките на %1 секунди").arg(kTimeoutSeconds)))
            << values.value(QStringLiteral("reason")).toStdString();
    }
};

TEST_F(MavuTimeoutTest, ABodyThatKeepsArrivingLongerThanTheTimeoutIsReceivedWhole)
{
    const QByteArray expected = Fixture();
    ASSERT_FALSE(expected.isEmpty());
    // Nine pieces half a second apart: four seconds of body, twice the timeout.
    Fault("download", Drip(0.5, Pieces(int(expected.size()), 9)));
    QElapsedTimer timer;
    timer.start();
    const QByteArray answer = Download();
    const qint64 elapsed = timer.elapsed();
    EXPECT_EQ(answer, expected);
    EXPECT_GE(elapsed, 3500) << "the body should have taken four seconds";
}

TEST_F(MavuTimeoutTest, ASlowAnswerToAPostIsReceivedWhole)
{
    const QByteArray token = Token();
    ASSERT_FALSE(token.isEmpty());
    const QByteArray plain = Issue(token);
    ASSERT_EQ(XmlValues(plain).value(QStringLiteral("messageType")), QStringLiteral("P002")) << plain.toStdString();
    Fault("issue", Drip(0.5, Pieces(int(plain.size()), 9)));
    QElapsedTimer timer;
    timer.start();
    const QByteArray answer = Issue(token);
    const qint64 elapsed = timer.elapsed();
    EXPECT_EQ(XmlValues(answer).value(QStringLiteral("messageType")), QStringLiteral("P002")) << answer.toStdString();
    EXPECT_GE(elapsed, 3000) << "the answer should have dripped for about four seconds";
}

TEST_F(MavuTimeoutTest, ASilentServerIsGivenUpAfterTheTimeout)
{
    const QByteArray token = Token();
    ASSERT_FALSE(token.isEmpty());
    struct Case
    {
        const char* name;
        const char* endpoint;
        QJsonObject rule;
    };
    const int fixtureHalf = Pieces(int(Fixture().size()), 2);
    const Case cases[] = {
        // No answer at all for longer than the timeout, after a GET and after a POST with a body.
        {"silent before the answer (GET)", "download", {{QStringLiteral("delay"), 6}}},
        {"silent before the answer (POST)", "issue", {{QStringLiteral("delay"), 6}}},
        // The first half of the body, then a pause longer than the timeout.
        {"silent in the middle of the body", "download", Drip(6, fixtureHalf)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fault(c.endpoint, c.rule);
        QElapsedTimer timer;
        timer.start();
        const bool post = QByteArray(c.endpoint) == "issue";
        const QByteArray answer = post ? Issue(token) : Download();
        const qint64 elapsed = timer.elapsed();
        ExpectTimeoutAnswer(answer, post ? "SendToMavu" : "SendToMavuEx");
        EXPECT_GE(elapsed, kTimeoutSeconds * 1000 - 100);
        EXPECT_LT(elapsed, kGiveUpWithinMs);
    }
}

} // namespace
