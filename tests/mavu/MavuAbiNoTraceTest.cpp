// The library with trace off (Settings.ini without the trace key): only HTTP errors and exceptions reach traceMavu.log,
// and the timeout argument holds.

#include "LibrarySuite.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace mavutest;

namespace {

// Passing itself as the template argument gives this fixture its own sim and lib statics.
class MavuAbiNoTraceTest : public TLibrarySuite<MavuAbiNoTraceTest>
{
protected:
    static void SetUpTestSuite()
    {
        // The settings hold only the TLS CA, so both the trace key and the timeout key are absent.
        StartSuite(QStringLiteral("notrace-app"), {QStringLiteral("doctor")}, [](const testsupport::TSimulator& s) {
            return QStringLiteral("[tls]\r\ncaFile=%1\r\n").arg(s.CaFile()).toUtf8();
        });
    }
    void SetUp() override
    {
        TLibrarySuite::SetUp();
        // If the base SetUp failed because lib is null, the log is not touched.
        if (!HasFatalFailure())
            lib->ClearTraceLog();
    }

    // Posts a signed issue message under the doctor's certificate to the simulator. The timeout
    // comes from the caller, because no settings timeout is present here.
    QByteArray Issue(const QByteArray& token, int timeout) const
    {
        const QString url = sim->Base() + QStringLiteral("/v3/eprescription/doctor/issue");
        const QByteArray body = P001Message(QStringLiteral("LRN-NOTRACE"));
        return lib->Take(lib->SendToMavu(MAVU_NS_MAVU, MAVU_SM_POST, 1, token.constData(), body.constData(),
                                         kDoctor.toUtf8().constData(), 1, url.toUtf8().constData(), timeout));
    }
    // Returns the accessToken value of the token answer, which is empty when the answer carries
    // none.
    QByteArray Token() const
    {
        const QString uri = sim->AuthBase() + QStringLiteral("/token");
        const QByteArray answer =
            lib->Take(lib->GetTokenMavu(MAVU_NS_MAVU, kDoctor.toUtf8().constData(), 1, uri.toUtf8().constData(), 10));
        return XmlValues(answer).value(QStringLiteral("accessToken")).toUtf8();
    }
};

TEST_F(MavuAbiNoTraceTest, SuccessfulCallsLeaveNoRecord)
{
    const QByteArray token = Token();
    ASSERT_FALSE(token.isEmpty());
    EXPECT_EQ(XmlValues(Issue(token, 10)).value(QStringLiteral("messageType")), QStringLiteral("P002"));
    EXPECT_EQ(lib->TraceLog(), QByteArray());
}

TEST_F(MavuAbiNoTraceTest, HttpErrorsAndExceptionsAreAlwaysRecorded)
{
    const QByteArray token = Token();
    // "times": 1 limits the 404 to this one issue call.
    sim->Control(R"({"faults": {"issue": {"status": 404, "reason": "gone", "times": 1}}})");
    Issue(token, 10);
    const QString log = QString::fromUtf8(lib->TraceLog());
    // The HTTP error is logged as an exception record of its own, with the layout shown, even
    // though trace is off.
    EXPECT_TRUE(log.contains(QStringLiteral("   uri : HttpError\r\n  func : Answer\r\n  Type : Exception\r\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("Http code : 404 ( ( Not Found ) gone )\r\n")));
    // No request record appears, because trace is off.
    EXPECT_FALSE(log.contains(QStringLiteral("Type : request")));

    lib->ClearTraceLog();
    // A send to port 1 on loopback is expected to fail; that failure must leave an exception
    // record for SendToMavu.
    lib->Take(lib->SendToMavu(MAVU_NS_MAVU, MAVU_SM_POST, 0, "", "x", kDoctor.toUtf8().constData(), 1,
                              "https://127.0.0.1:1/", 5));
    EXPECT_TRUE(lib->TraceLog().contains("   uri : SendToMavu\r\n  func : Answer\r\n  Type : Exception\r\n"));
}

TEST_F(MavuAbiNoTraceTest, TimeoutGivesAnErrorAnswerInTime)
{
    // The server answers after 40 s; a client that honours the 1 s timeout answers long before that, whatever the
    // machine's load adds to signing and the handshake.
    const QByteArray token = Token();
    // The 40-second delay applies once, to this issue call only.
    sim->Control(R"({"faults": {"issue": {"delay": 40, "times": 1}}})");
    QElapsedTimer timer;
    timer.start();
    const QByteArray answer = Issue(token, 1);
    const qint64 elapsed = timer.elapsed();
    const auto values = XmlValues(answer);
    EXPECT_EQ(values.value(QStringLiteral("messageType")), QStringLiteral("9999")) << answer.toStdString();
    EXPECT_EQ(values.value(QStringLiteral("faultyAttribute")), QStringLiteral("SendToMavu"));
    EXPECT_TRUE(values.value(QStringLiteral("reason")).contains(QStringLiteral("в рамките на 1 секунди")))
        << values.value(QStringLiteral("reason")).toStdString();
    // The 20-second bound is half the server's delay, leaving room for a slow machine.
    EXPECT_LT(elapsed, 20000) << "the call waited for the server instead of giving up after its timeout";
}

} // namespace
