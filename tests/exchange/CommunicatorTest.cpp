// The exchange client against the simulator through the real libMavu.so: the token cache and its expiry, the
// change of counterpart, the exchange log and the waiting-window hook. The process runs in Europe/Sofia (see
// CMakeLists.txt) so that a token's UTC expiry read as local time would be caught.
#include "ExchangeEnvironment.h"
#include "ScopedAppServices.h"
#include "erecipe/ERecipeContents.h"
#include "messages/MavuCommunicator.h"
#include "messages/NomenclatureMessages.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

using exchangetest::kDoctor;
using exchangetest::LogEntries;
using exchangetest::TExchangeEnvironment;

// Remembers what the client asked of the waiting window.
class TRecordingHook : public IWaitingWindowHook
{
public:
    // Each call appends to both lists and marks the window shown. The size of texts therefore
    // counts how often the client asked for the window, and the matching entries tell which text
    // and picture it used.
    void ShowWaiting(const QString& text, const QString& picturePath) override
    {
        texts << text;
        pictures << picturePath;
        visible = true;
    }
    // Only clears the flag; the recorded texts stay, so a test can check both what was shown and
    // that the window was hidden again after the exchange.
    void HideWaiting() override { visible = false; }
    QStringList texts;
    QStringList pictures;
    bool visible = false;
};

// The recording hook as the application's waiting window.
struct TRecordingServices : IAppServices
{
    // Hands out the member by address, so the services object must stay alive for as long as it is
    // installed.
    IWaitingWindowHook* WaitingWindow() override { return &hook; }
    TRecordingHook hook;
};

class Communicator : public ::testing::Test
{
protected:
    // Each step below empties state that outlives a single test: the static token cache, the
    // simulator's issued tokens and faults, its journal of requests and the log files. Without
    // them the request counts and log entries a test checks would include those of earlier tests.
    void SetUp() override
    {
        ASSERT_TRUE(Env().Error().isEmpty()) << Env().Error().toStdString();
        // Done before any send; the first test expects its answer to come back as a
        // TMavuMessage_ERecipe.
        RegisterERecipeClasses();
        TMavuCommunicator::ClearTokenCache();
        Env().Sim().Reset();
        Env().Sim().ClearJournal();
        Env().ClearLogs();
    }
    // The token cache is static and shared by every client, so a token left here would reach the
    // next test even through a new client.
    void TearDown() override { TMavuCommunicator::ClearTokenCache(); }

    static TExchangeEnvironment& Env() { return TExchangeEnvironment::Get(false); }

    // A cancel request: token, signature and a P008 answer; by a client of its own (production environment)
    // unless one is given.
    static std::unique_ptr<TMavuMessage> SendCancel(const QString& certificate,
                                                    const QString& nrn = QStringLiteral("240000000001"))
    {
        TMavuCommunicator client{TExchangeContext{}};
        return SendCancel(client, certificate, nrn);
    }
    static std::unique_ptr<TMavuMessage> SendCancel(TMavuCommunicator& client, const QString& certificate,
                                                    const QString& nrn = QStringLiteral("240000000001"))
    {
        // A P007 cancel with API version v3 and a revoke reason; the tests expect a P008 answer
        // from eprescription/doctor.
        auto contents = std::make_unique<TMavuContent_P007Req>();
        contents->fNrnPrescription = nrn;
        contents->fRevokeReason = QStringLiteral("Грешно изписана");
        TMavuMessage_ERecipe message;
        message.SetApiVersion(QStringLiteral("v3"));
        message.BuildMessage(QStringLiteral("P007"), QStringLiteral("1"), QStringLiteral("0123456789"),
                             QStringLiteral("4"), std::move(contents));
        // With an empty certificate the answer is null and no request reaches the simulator, as
        // the "no certificate" case below shows. A malformed or empty answer also comes back null.
        return client.Send(message, certificate, QStringLiteral("eprescription/doctor"));
    }

    // Counts only entries since the last ClearJournal, which SetUp and the looping tests call, so
    // the numbers hold per test or per case.
    static int Requests(const QString& endpoint)
    {
        int n = 0;
        for (const QJsonObject& e : Env().Sim().Journal())
            n += e.value(QStringLiteral("endpoint")).toString() == endpoint ? 1 : 0;
        return n;
    }
    static QString LogText() { return testsupport::ReadFileText(Env().ExchangeLog()); }
};

TEST_F(Communicator, SuccessfulSendAnswersTheRequestClassAndLogsNothing)
{
    const auto answer = SendCancel(kDoctor);
    ASSERT_TRUE(answer);
    EXPECT_NE(dynamic_cast<TMavuMessage_ERecipe*>(answer.get()), nullptr);
    ASSERT_NE(answer->ContentsAs<TMavuContent_P008Res>(), nullptr);
    EXPECT_EQ(answer->ContentsAs<TMavuContent_P008Res>()->fStatus, QStringLiteral("4"));
    // One token request for one send. The cancel is the last journal entry because the token
    // request went out first.
    EXPECT_EQ(Requests(QStringLiteral("token")), 1);
    const QJsonObject cancel = Env().Sim().Journal().back();
    EXPECT_EQ(cancel.value(QStringLiteral("status")).toInt(), 200);
    EXPECT_TRUE(cancel.value(QStringLiteral("signature")).toObject().value(QStringLiteral("valid")).toBool());
    // A successful exchange writes nothing to the exchange log.
    EXPECT_EQ(LogEntries(Env().ExchangeLog()), 0);
    // Certificate numbers are compared without regard to case.
    EXPECT_FALSE(TMavuCommunicator::ReadTokenFromList(kDoctor).isEmpty());
    EXPECT_EQ(TMavuCommunicator::ReadTokenFromList(kDoctor.toLower()), TMavuCommunicator::ReadTokenFromList(kDoctor));
}

// The announced expiry decides whether the second send asks for a new token; a challenge never expires.
TEST_F(Communicator, TokenIsReusedUntilItsExpiryPasses)
{
    // control is the simulator's token setting for the case, and tokenRequests is the number of
    // token requests expected over two sends.
    struct Case
    {
        const char* name;
        QByteArray control;
        int tokenRequests;
    };
    // The trailing Z marks UTC. Read as Sofia local time, an expiry of 12:30Z would become 09:30
    // or 10:30 UTC, which has already passed. The second send would then ask for a token again,
    // giving 2 requests instead of 1.
    const QString soon =
        QDateTime::currentDateTimeUtc().addSecs(30 * 60).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
    // An expiry already passed cannot be reused, so each of the two sends asks for its own token.
    const QString past =
        QDateTime::currentDateTimeUtc().addSecs(-30 * 60).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
    const std::vector<Case> cases = {
        {"expires in 30 minutes (UTC)", QStringLiteral(R"({"token": {"expiresOn": "%1"}})").arg(soon).toUtf8(), 1},
        {"expired 30 minutes ago",
         QStringLiteral(R"({"token": {"expiresOn": "%1", "enforceExpiry": false}})").arg(past).toUtf8(), 2},
        {"challenge", R"({"token": {"mode": "challenge"}})", 1},
    };
    // The cache, simulator and journal are reset for each case, so one case's token and requests
    // do not carry into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMavuCommunicator::ClearTokenCache();
        Env().Sim().Reset();
        Env().Sim().Control(c.control);
        Env().Sim().ClearJournal();
        SendCancel(kDoctor);
        // Read between the two sends, so it is the token the first send cached.
        const QString first = TMavuCommunicator::ReadTokenFromList(kDoctor);
        SendCancel(kDoctor);
        EXPECT_FALSE(first.isEmpty());
        EXPECT_EQ(Requests(QStringLiteral("token")), c.tokenRequests);
        // Both cancels go out in every case, whatever happens to the token.
        EXPECT_EQ(Requests(QStringLiteral("cancel")), 2);
    }
}

TEST_F(Communicator, FundRequestEmptiesTheTokenCache)
{
    ASSERT_TRUE(SendCancel(kDoctor));
    ASSERT_FALSE(TMavuCommunicator::ReadTokenFromList(kDoctor).isEmpty());

    auto contents = std::make_unique<TMavuContent_C001Req>();
    contents->fNomenclatureId->Add(QStringLiteral("NCL016"));
    TMavuMessage_N fund(TMavuNS::ns_nHif_RestApi);
    fund.SetApiVersion(QStringLiteral("v1.0.1"));
    fund.BuildMessage(QStringLiteral("C001"), QStringLiteral("1"), QStringLiteral("0123456789"), QStringLiteral("4"),
                      std::move(contents));
    TMavuCommunicator client{TExchangeContext{}};
    // Authorization is switched off and the certificate is empty; the send still empties the
    // doctor's cached token, as the check below shows.
    client.SetRequireAuth(false);
    // Addressed as api/nomenclature; the simulator journals it as the fund endpoint, with a GET.
    const auto answer = client.Send(fund, QString(), QStringLiteral("api/nomenclature"));

    EXPECT_TRUE(TMavuCommunicator::ReadTokenFromList(kDoctor).isEmpty());
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->MessageTypeIsError());
    const QJsonObject request = Env().Sim().Journal().back();
    EXPECT_EQ(request.value(QStringLiteral("endpoint")).toString(), QStringLiteral("fund"));
    EXPECT_EQ(request.value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
}

TEST_F(Communicator, ErrorAnswerToTheTokenRequestLeavesTheTokenEmpty)
{
    // The first two token requests get a 500 and the third succeeds. Here the first is the direct
    // GetToken, the second comes inside the first cancel and the third inside the second cancel.
    Env().Sim().Control(R"({"faults": {"token": {"status": 500, "reason": "down", "times": 2}}})");
    EXPECT_TRUE(TMavuCommunicator(TExchangeContext{}).GetToken(kDoctor).isEmpty());
    EXPECT_TRUE(TMavuCommunicator::ReadTokenFromList(kDoctor).isEmpty());

    // The cached error answer holds no token: the send asks again, fails again and goes out without a token.
    const auto refused = SendCancel(kDoctor);
    ASSERT_TRUE(refused);
    QString error;
    EXPECT_TRUE(DetectError(refused.get(), error));
    EXPECT_TRUE(error.contains(QStringLiteral("No access token"))) << error.toStdString();
    EXPECT_EQ(Requests(QStringLiteral("token")), 2);
    // The refused cancel still reaches the simulator, and its journalled headers still include
    // Authorization.
    EXPECT_TRUE(Env()
                    .Sim()
                    .Journal()
                    .back()
                    .value(QStringLiteral("headers"))
                    .toObject()
                    .contains(QStringLiteral("Authorization")));

    // Once the service answers again, the next send gets a token and goes through.
    const auto accepted = SendCancel(kDoctor);
    ASSERT_TRUE(accepted);
    EXPECT_FALSE(DetectError(accepted.get(), error));
    // The count goes from 2 to 3: the failed answer was not kept as a token, so the send asked
    // once more.
    EXPECT_EQ(Requests(QStringLiteral("token")), 3);
    EXPECT_FALSE(TMavuCommunicator::ReadTokenFromList(kDoctor).isEmpty());
}

// One log entry per failed or error exchange, none for a success or for a request never sent.
TEST_F(Communicator, ExchangeLogHoldsFailedAndErrorExchanges)
{
    // answered tells whether Send returns an answer, and entries is the number of exchange-log
    // entries expected. tokenField is the text expected after " Token : " in the log, and
    // answerText is a text expected anywhere in it. An empty field skips its check.
    struct Case
    {
        const char* name;
        QByteArray fault;
        QString certificate;
        bool answered;
        int entries;
        QString tokenField;
        QString answerText;
    };
    const std::vector<Case> cases = {
        {"success", {}, kDoctor, true, 0, {}, {}},
        {"no certificate", {}, QString(), false, 0, {}, {}},
        {"error answer",
         R"({"faults": {"cancel": {"status": 400, "errors": 2}}})",
         kDoctor,
         true,
         1,
         {},
         QStringLiteral("SIM101")},
        {"not a message",
         R"({"faults": {"cancel": {"malformed": "wrongroot"}}})",
         kDoctor,
         false,
         1,
         QStringLiteral("Невалиден \"NS:message\" на XML."),
         {}},
        {"empty answer",
         R"({"faults": {"cancel": {"malformed": "empty"}}})",
         kDoctor,
         false,
         1,
         {},
         QStringLiteral("Няма отговор от сървъра.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A reset simulator forgets the tokens it issued.
        TMavuCommunicator::ClearTokenCache();
        Env().Sim().Reset();
        Env().Sim().ClearJournal();
        Env().ClearLogs();
        // Without a fault the simulator answers normally.
        if (!c.fault.isEmpty())
            Env().Sim().Control(c.fault);
        const auto answer = SendCancel(c.certificate);
        EXPECT_EQ(bool(answer), c.answered);
        EXPECT_EQ(LogEntries(Env().ExchangeLog()), c.entries);
        const QString log = LogText();
        if (!c.tokenField.isEmpty()) {
            EXPECT_TRUE(log.contains(QStringLiteral(" Token : ") + c.tokenField)) << log.toStdString();
        }
        if (!c.answerText.isEmpty()) {
            EXPECT_TRUE(log.contains(c.answerText)) << log.toStdString();
        }
        // Without a certificate nothing reaches the cancel endpoint, which is why that case logs
        // nothing.
        if (c.certificate.isEmpty()) {
            EXPECT_EQ(Requests(QStringLiteral("cancel")), 0);
        }
        // The access token never appears in clear, only its first 8 characters and "…".
        const QString token = TMavuCommunicator::ReadTokenFromList(kDoctor);
        // The mask is checked only when an entry was written and a token is cached. The log's
        // token field must also not be expected to hold some other text, as it does in the "not a
        // message" case.
        if (c.entries > 0 && !token.isEmpty() && c.tokenField.isEmpty()) {
            EXPECT_FALSE(log.contains(token));
            EXPECT_TRUE(log.contains(QStringLiteral(" Token : ") + token.left(8) + QStringLiteral("…")));
        }
    }
}

TEST_F(Communicator, WaitingWindowIsShownThroughTheHookAndComesBackAfterASilentExchange)
{
    // The client reaches the waiting window through these services while they are installed for
    // the scope of the test.
    TRecordingServices services;
    testsupport::TScopedAppServices installed(services);
    TRecordingHook& hook = services.hook;
    TMavuCommunicator client{TExchangeContext{}};

    // The switch covers one exchange only: nothing is recorded for that exchange, and the flag
    // reads true again afterwards.
    client.SetShowWaitingForm(false);
    SendCancel(client, kDoctor);
    EXPECT_TRUE(hook.texts.isEmpty());
    EXPECT_TRUE(client.ShowWaitingForm());

    SendCancel(client, kDoctor);
    ASSERT_EQ(hook.texts.size(), 1);
    EXPECT_EQ(hook.texts.at(0), QStringLiteral("Очаква се отговор от Mavu."));
    // The picture path is resolved inside the environment's file directory.
    EXPECT_EQ(hook.pictures.at(0), Env().File(QStringLiteral("images/45.gif")));
    // Hidden again once the answer has come.
    EXPECT_FALSE(hook.visible);

    // The fund's counterpart has its own name; a failed exchange hides the window as well.
    TMavuNSInfo fund = client.pNSInfo();
    // Only the counterpart type changes. The name in the waiting text follows it: Mavu before the
    // change and Nhif after it.
    fund.TypeNS = TMavuNS::ns_nHif;
    client.SetpNSInfo(fund);
    // A post to a local address on port 1, which the comment above counts as a failed exchange;
    // the window is still shown once and hidden afterwards.
    client.Send(TSendMethod::sm_Post, QStringLiteral("<x/>"), QStringLiteral("https://127.0.0.1:1/x"), kDoctor,
                QStringLiteral("TMavuMessage"));
    ASSERT_EQ(hook.texts.size(), 2);
    EXPECT_EQ(hook.texts.at(1), QStringLiteral("Очаква се отговор от Nhif."));
    EXPECT_FALSE(hook.visible);
}

TEST_F(Communicator, DownloadFileAnswersTheRawAnswer)
{
    TMavuCommunicator client{TExchangeContext{}};
    client.SetRequireAuth(false);
    // A route the simulator does not serve.
    const QString answer =
        client.DownloadFile(TSendMethod::sm_Get, Env().Sim().Base() + QStringLiteral("/no/such/route"), kDoctor);
    // Not a message class: the library's error answer comes back as text, and the endpoint is now unsigned ns_Mavu.
    EXPECT_TRUE(answer.contains(QStringLiteral(":message"))) << answer.toStdString();
    // The download leaves the client's counterpart changed, and the change stays on the client
    // after the call.
    EXPECT_EQ(client.pNSInfo().TypeNS, TMavuNS::ns_Mavu);
    EXPECT_FALSE(client.pNSInfo().Signed);
}

} // namespace
