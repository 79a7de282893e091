// The status table, the HTTP error answer in each kind's form, and token masking for the trace log.

#include "mavu/src/ErrorAnswer.h"

#include "MavuTestSupport.h"
#include "mavu/src/Communicators.h"
#include "mavu/src/HttpCodes.h"
#include "mavu/src/MavuEnvironment.h"

#include <QJsonArray>
#include <gtest/gtest.h>

using namespace mavu;
using namespace mavutest;

namespace {

// The expected codes are the listed ones plus the ranges 200–207, 400–417 and 500–507. Sorting
// them means the table must list its rows in ascending order.
TEST(HttpCodesTest, TableRowsPhrasesAndExclusions)
{
    QList<int> expected = {100, 101, 102, 300, 301, 302, 303, 304, 305, 307, 422, 423, 424, 426, 509, 510};
    for (int code = 200; code <= 207; ++code)
        expected.append(code);
    for (int code = 400; code <= 417; ++code)
        expected.append(code);
    for (int code = 500; code <= 507; ++code)
        expected.append(code);
    std::sort(expected.begin(), expected.end());
    QList<int> codes;
    for (int i = 0; i < THttpCodes::Count(); ++i) {
        codes.append(THttpCodes::At(i).code);
        // Exactly 200, 400 and 500 are excluded. The StatusesBecomeErrorAnswersOrPassThrough test
        // shows 400 and 500 passing through as the server sent them.
        EXPECT_EQ(THttpCodes::GetExcluded(THttpCodes::At(i).code),
                  QList<int>({200, 400, 500}).contains(THttpCodes::At(i).code));
        EXPECT_FALSE(THttpCodes::GetDescription(THttpCodes::At(i).code).isEmpty());
    }
    EXPECT_EQ(codes, expected);
    EXPECT_EQ(THttpCodes::GetDescription(404), QStringLiteral("Not Found"));
    EXPECT_EQ(THttpCodes::GetDescription(207), QStringLiteral("Multi-Status"));
    EXPECT_EQ(THttpCodes::GetDescription(509), QStringLiteral("Bandwidth Limit Exceeded"));
    // These codes lie outside every listed range (418 is just past 417, 308 just past 307), so
    // they get an empty phrase and are not excluded.
    for (int unknown : {0, 418, 308, 599})
        EXPECT_TRUE(THttpCodes::GetDescription(unknown).isEmpty() && !THttpCodes::GetExcluded(unknown)) << unknown;
}

// The fixture writes Settings.ini with the two endpoint namespaces used by the error answers. The
// trace log lands in the same folder, where the first test reads it.
class ErrorAnswerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = testsupport::TestTempRoot() + QStringLiteral("/answers-") +
              QUuid::createUuid().toString(QUuid::Id128).left(8);
        QDir().mkpath(dir);
        QFile ini(dir + QStringLiteral("/Settings.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[endpoints]\r\nnamespace=https://national.example\r\nfundNamespace=https://fund.example\r\n");
        ini.close();
        SetLibraryDirForTests(dir);
    }
    void TearDown() override { SetLibraryDirForTests({}); }
    QString dir;
};

TEST_F(ErrorAnswerTest, HttpErrorReasonFromTheServersAnswer)
{
    TMavuSendComunicator c;
    // The reason is "( phrase ) " followed by the value of the body's reason element. A code
    // without a phrase, such as 418, leaves two spaces inside the parentheses. A body without the
    // marker leaves the tail empty.
    const struct
    {
        int status;
        QString body;
        QString reason;
    } cases[] = {
        {404, QStringLiteral("<m:error><m:reason value=\"No such NRN\"/></m:error>"),
         QStringLiteral("( Not Found ) No such NRN")},
        {418, QStringLiteral("<m:reason value=\"teapot\"/>"), QStringLiteral("(  ) teapot")},
        {503, QStringLiteral("plain text, no marker"), QStringLiteral("( Service Unavailable ) ")},
        {0, QString(), QStringLiteral("(  ) ")},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.status);
        const auto values = XmlValues(c.BuildHttpError(k.status, k.body));
        EXPECT_EQ(values.value(QStringLiteral("reason")), k.reason);
        // The description is "Http code : " and the number, even for status 0.
        EXPECT_EQ(values.value(QStringLiteral("description")), QStringLiteral("Http code : %1").arg(k.status));
        EXPECT_EQ(values.value(QStringLiteral("faultyAttribute")), QStringLiteral("HttpError"));
        EXPECT_EQ(values.value(QStringLiteral("type")), QStringLiteral("E001"));
    }
    QFile log(dir + QStringLiteral("/traceMavu.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // The log line wraps "description ( reason )" and is followed by CRLF and the raw body of the
    // 404 case.
    EXPECT_TRUE(log.readAll().contains("Http code : 404 ( ( Not Found ) No such NRN )\r\n<m:error>"));
}

TEST_F(ErrorAnswerTest, FormByKind)
{
    // The national kind takes its namespace from the namespace setting and builds the schema
    // location from it plus a fixed path.
    const QByteArray national =
        BuildErrorAnswer(TMavuNS::ns_Mavu, QStringLiteral("r"), QStringLiteral("d"), QStringLiteral("f"));
    EXPECT_TRUE(national.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_TRUE(
        national.contains("<mavu:message xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                          "xmlns:mavu=\"https://national.example\" xsi:schemaLocation=\"https://national.example "
                          "https://national.example/api/v1/MAVU-9999.xsd\">"))
        << national.toStdString();
    const auto values = XmlValues(national);
    EXPECT_EQ(values.value(QStringLiteral("sender")), QStringLiteral("0"));
    EXPECT_EQ(values.value(QStringLiteral("senderId")), QStringLiteral("0000000000"));
    EXPECT_EQ(values.value(QStringLiteral("recipientId")), QStringLiteral("Application"));
    // Only the length of the message ID is pinned, not its value.
    EXPECT_EQ(values.value(QStringLiteral("messageId")).size(), 36);
    // The creation time has whole seconds and no time zone.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$)"))
                    .match(values.value(QStringLiteral("createdOn")))
                    .hasMatch());

    // Both fund XML kinds take the fundNamespace setting and carry no xsi attributes. Empty
    // description and faulty-attribute arguments are accepted.
    for (TMavuNS fund : {TMavuNS::ns_nHif, TMavuNS::ns_nHif_RestApiXml}) {
        const QByteArray xml = BuildErrorAnswer(fund, QStringLiteral("r"), QString(), QString());
        EXPECT_TRUE(xml.contains("<nhif:message xmlns:nhif=\"https://fund.example\">")) << xml.toStdString();
        EXPECT_FALSE(xml.contains("xsi:"));
    }
    // The fund's REST kind answers in JSON with the same three fields. The newline followed by two
    // spaces requires indented rather than compact output.
    const QByteArray json =
        BuildErrorAnswer(TMavuNS::ns_nHif_RestApi, QStringLiteral("r"), QStringLiteral("d"), QStringLiteral("f"));
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    EXPECT_EQ(o[QStringLiteral("header")][QStringLiteral("messageType")].toString(), QStringLiteral("9999"));
    const QJsonArray errors =
        o[QStringLiteral("contents")][QStringLiteral("error")][QStringLiteral("objects")].toArray();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0][QStringLiteral("faultyAttribute")].toString(), QStringLiteral("f"));
    EXPECT_TRUE(json.contains("\n  ")); // indented
}

// Each case keeps the first eight characters of the secret and appends an ellipsis. For example,
// "0123456789" becomes "01234567…". Both XML value attributes with any prefix, the JSON
// accessToken and a Bearer header are masked. A tokenType whose value is "Bearer" stays as it is.
TEST(MaskTokensTest, TokensKeepOnlyTheirFirstEightCharacters)
{
    const struct
    {
        QString text, masked;
    } cases[] = {
        {QStringLiteral("<mavu:accessToken value=\"abcdefghijklmnop\"/>"),
         QStringLiteral("<mavu:accessToken value=\"abcdefgh…\"/>")},
        {QStringLiteral("<a:refreshToken value=\"0123456789\"/>"),
         QStringLiteral("<a:refreshToken value=\"01234567…\"/>")},
        {QStringLiteral("{\"accessToken\": \"zyxwvutsrqp\", \"x\": 1}"),
         QStringLiteral("{\"accessToken\": \"zyxwvuts…\", \"x\": 1}")},
        {QStringLiteral("Authorization: Bearer secretsecret1"), QStringLiteral("Authorization: Bearer secretse…")},
        {QStringLiteral("<mavu:tokenType value=\"Bearer\"/>"), QStringLiteral("<mavu:tokenType value=\"Bearer\"/>")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MaskTokens(c.text), c.masked) << c.text.toStdString();
}

} // namespace
