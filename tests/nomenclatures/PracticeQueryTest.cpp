// The practice-information query (C017 / C018) through the exchange client and the real libMavu.so against the
// simulator: it is sent with the configured certificate and also without one. Without a certificate the serial is
// empty; the TLS layer offers the certificate dialog when the server asks for a client certificate, and without a
// QApplication (as here) the dialog counts as cancelled: the request still reaches the server, which refuses it
// for want of a token, and the answer is an empty name.
#include "ExchangeEnvironment.h"
#include "ScopedAppServices.h"
#include "nomenclatures/Nomenclatures.h"

#include <gtest/gtest.h>

namespace {

const QString kPractice = QStringLiteral("2201234567"); // tests/sim/fixtures/practices.json
const QString kPracticeName = QStringLiteral("АИПМП Д-р Иван Тестов ЕООД");
const QString kUin = QStringLiteral("0123456789");

exchangetest::TExchangeEnvironment& Env()
{
    return exchangetest::TExchangeEnvironment::Get(false);
}

class PracticeQuery : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Env().Error().isEmpty()) << Env().Error().toStdString();
        InstallNomenclatures();
        Env().Sim().Reset();
        Env().Sim().ClearJournal();
        Env().ClearLogs();
    }

    void LogIn(const QString& certificateNumber)
    {
        doctor.Requester.Sender = QStringLiteral("1");
        doctor.Requester.UIN = kUin;
        doctor.CertificateNumber = certificateNumber;
    }
    // The requests the practice endpoint received.
    static std::vector<QJsonObject> PracticeRequests()
    {
        std::vector<QJsonObject> requests;
        for (const QJsonObject& e : Env().Sim().Journal())
            if (e.value(QStringLiteral("endpoint")).toString() == QStringLiteral("practice"))
                requests.push_back(e);
        return requests;
    }
    static void ExpectC017(const QJsonObject& request)
    {
        const QString body = request.value(QStringLiteral("body")).toString();
        EXPECT_TRUE(body.contains(QStringLiteral("<mavu:messageType value=\"C017\"/>"))) << body.toStdString();
        EXPECT_TRUE(body.contains(QStringLiteral("<mavu:practiceNumber value=\"%1\"/>").arg(kPractice)))
            << body.toStdString();
        EXPECT_TRUE(body.contains(QStringLiteral("<mavu:senderId value=\"%1\"/>").arg(kUin))) << body.toStdString();
        EXPECT_TRUE(request.value(QStringLiteral("path"))
                        .toString()
                        .endsWith(QLatin1String("/v2/nomenclatures/medical-practice-info")));
    }

    // The logged-in doctor as the code-list requests see it.
    TExchangeContext doctor;
};

TEST_F(PracticeQuery, WithTheConfiguredCertificateTheNameComesBack)
{
    LogIn(exchangetest::kDoctor);
    EXPECT_EQ(RequestToMedicalPractice(kPractice, doctor), kPracticeName);
    const auto requests = PracticeRequests();
    ASSERT_EQ(requests.size(), 1u);
    ExpectC017(requests[0]);
    EXPECT_EQ(requests[0][QStringLiteral("status")].toInt(), 200);
    EXPECT_EQ(requests[0][QStringLiteral("clientCert")][QStringLiteral("serial")].toString(), exchangetest::kDoctor);
    EXPECT_TRUE(requests[0][QStringLiteral("token")][QStringLiteral("known")].toBool());
}

TEST_F(PracticeQuery, WithoutACertificateTheQueryIsStillSentAndTheNameIsEmpty)
{
    LogIn(QString());
    EXPECT_EQ(RequestToMedicalPractice(kPractice, doctor), QString());
    const auto requests = PracticeRequests();
    ASSERT_EQ(requests.size(), 1u) << "the query is sent without a certificate too";
    ExpectC017(requests[0]);
    // The certificate dialog was offered and, without a GUI, cancelled: no client certificate, hence no token,
    // and the server refused the query. The library's error answer was logged, and the name is empty.
    EXPECT_TRUE(requests[0][QStringLiteral("clientCert")].isNull());
    EXPECT_FALSE(requests[0][QStringLiteral("token")][QStringLiteral("present")].toBool());
    EXPECT_EQ(requests[0][QStringLiteral("status")].toInt(), 401);
    EXPECT_GE(exchangetest::LogEntries(Env().ExchangeLog()), 1);
}

} // namespace
