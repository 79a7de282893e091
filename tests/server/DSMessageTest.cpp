// The wire of the integration server without a socket: how requests are read (by position, names without regard
// to letter case, empty texts dropped, integers from strings), the exact reply texts, the request assembler that
// cuts a byte stream into JSON values, the code page with its escapes, and the client allow-list.
#include "server/DSMessage.h"

#include "TestSupport.h"
#include "server/RequestAssembler.h"
#include "server/ServerOptions.h"
#include "server/WireCodec.h"

#include <gtest/gtest.h>

namespace {

// The value of a params field by its wire name, integers as their decimal text; a marker when there is none.
QString FieldValue(const TDSMessage& message, const QString& name)
{
    if (!message.params())
        return QStringLiteral("<no params>");
    for (const TDSField& field : message.params()->Fields())
        if (field.name == name)
            return field.text ? *field.text : QString::number(*field.integer);
    return QStringLiteral("<no field>");
}

TEST(DSMessage, RequestsAreReadByPositionAndMemberNamesIgnoreCase)
{
    struct Case
    {
        const char* request;
        TDSMessageType type;
        const char* field;
        const char* value;
    };
    const Case cases[] = {
        // Members with other names in the right order.
        {R"({"t":"dsmt_Practice","p":{"practice":"2201234567"}})", dsmt_Practice, "practice", "2201234567"},
        {R"({"params":"dsmt_Practice","messageType":{"name":"ИП"}})", dsmt_Practice, "name", "ИП"},
        // The type name in capitals; member names in any case.
        {R"({"messageType":"DSMT_PRACTICE","params":{"PRACTICEUIC":"123"}})", dsmt_Practice, "practiceUic", "123"},
        {R"({"messageType":"dsmt_userlogin","params":{"UiN":"0123456789"}})", dsmt_UserLogin, "uin", "0123456789"},
        {R"({"messageType":"dsmt_UserLogin","params":{"uIN":"1"}})", dsmt_UserLogin, "uin", "1"},
        // Only the wire's own spelling fills the speciality.
        {R"({"messageType":"dsmt_UserLogin","params":{"speciality":"1051"}})", dsmt_UserLogin, "specilaity", ""},
        {R"({"messageType":"dsmt_UserLogin","params":{"Specilaity":"1051"}})", dsmt_UserLogin, "specilaity", "1051"},
        // Integers from numbers and decimal strings; any other text is 0.
        {R"({"messageType":"dsmt_AddRecipe","params":{"idnType":"2"}})", dsmt_AddRecipe, "idnType", "2"},
        {R"({"messageType":"dsmt_AddRecipe","params":{"idnType":"x"}})", dsmt_AddRecipe, "idnType", "0"},
        {R"({"messageType":"dsmt_AddRecipe","params":{"gender":2}})", dsmt_AddRecipe, "gender", "2"},
        {R"({"messageType":"dsmt_AddRecipe","params":{"gender":"-1"}})", dsmt_AddRecipe, "gender", "-1"},
        {R"({"messageType":"dsmt_AddRecipe","params":{"gender":"2x"}})", dsmt_AddRecipe, "gender", "0"},
        {R"({"messageType":"dsmt_AddRecipe","params":{"gender":99999999999}})", dsmt_AddRecipe, "gender", "0"},
        {R"({"messageType":"dsmt_AddRecipe","params":{"gender":true}})", dsmt_AddRecipe, "gender", "0"},
        // A text field takes a number as its text; other kinds of values leave it empty.
        {R"({"messageType":"dsmt_AddRecipe","params":{"idn":8001010000}})", dsmt_AddRecipe, "idn", "8001010000"},
        {R"({"messageType":"dsmt_AddRecipe","params":{"idn":null,"city":["x"]}})", dsmt_AddRecipe, "city", ""},
        // An empty text is dropped before matching: it does not overwrite an earlier value.
        {R"({"messageType":"dsmt_AddRecipe","params":{"city":"Варна","CITY":""}})", dsmt_AddRecipe, "city", "Варна"},
        {R"({"messageType":"dsmt_AddRecipe","params":{"city":"Варна","CITY":"Русе"}})", dsmt_AddRecipe, "city", "Русе"},
        // Unknown members are ignored; escapes stand for any character.
        {R"({"messageType":"dsmt_AddRecipe","params":{"zzz":"1","surname":"\u0418\u0432\u0430\u043d\u043e\u0432"}})",
         dsmt_AddRecipe, "surname", "Иванов"},
        // The name a message is sent under does not matter for the second member either.
        {R"({"messageType":"dsmt_CheckRecipeStatus","params":{"anything":1}})", dsmt_CheckRecipeStatus, "x",
         "<no field>"},
    };
    for (const Case& c : cases) {
        TDSMessage message;
        message.LoadFromJSON(QString::fromUtf8(c.request));
        EXPECT_EQ(message.messageType(), c.type) << c.request;
        EXPECT_EQ(FieldValue(message, QString::fromUtf8(c.field)), QString::fromUtf8(c.value)) << c.request;
    }
}

TEST(DSMessage, TopLevelsThatNameNoRequestType)
{
    struct Case
    {
        const char* request;
        int ordinal;
    };
    const Case cases[] = {
        {R"([1,2])", dsmt_Ask},
        {R"("dsmt_Practice")", dsmt_Ask},
        {R"(42)", dsmt_Ask},
        {R"({})", dsmt_Ask},
        {R"({"messageType":"dsmt_Ask","params":{}})", dsmt_Ask},
        {R"({"messageType":"dsmt_Cancel","params":{"error":"x"}})", dsmt_Cancel},
        {R"({"messageType":"dsmt_Nothing","params":{}})", -1},
        {R"({"messageType":2,"params":{}})", -1},
        {R"({"messageType":" dsmt_Practice","params":{}})", -1},
    };
    for (const Case& c : cases) {
        TDSMessage message;
        message.LoadFromJSON(QString::fromUtf8(c.request));
        EXPECT_EQ(static_cast<int>(message.messageType()), c.ordinal) << c.request;
        EXPECT_EQ(message.params() == nullptr, c.ordinal == -1) << c.request;
    }
}

TEST(DSMessage, MissingParamsAndTextThatIsNoJsonRaise)
{
    for (const char* request : {R"({"messageType":"dsmt_Practice"})", R"({"messageType":"dsmt_Practice","p":"x"})",
                                R"({"messageType":"dsmt_AddRecipe","params":[]})"}) {
        TDSMessage message;
        EXPECT_THROW(message.LoadFromJSON(QString::fromUtf8(request)), EError) << request;
    }
    for (const char* request : {"", "{", "{\"a\":1,}", "hello", "{\"a\":\"\\ud800\"}", "{} {}"}) {
        TDSMessage message;
        EXPECT_THROW(message.LoadFromJSON(QString::fromUtf8(request)), EDSBadJson) << request;
    }
}

TEST(DSMessage, RepliesAreExactlyTheseTexts)
{
    struct Case
    {
        TDSMessageType type;
        const char* text;
        const char* reply;
    };
    const Case cases[] = {
        {dsmt_Ask, "", R"({"messageType":"dsmt_Ask","params":{}})"},
        {dsmt_Ask, "new recipe added.", R"({"messageType":"dsmt_Ask","params":{"msg":"new recipe added."}})"},
        {dsmt_Ask, "new recipe canceled.", R"({"messageType":"dsmt_Ask","params":{"msg":"new recipe canceled."}})"},
        {dsmt_Cancel, "Bad json format!", R"({"messageType":"dsmt_Cancel","params":{"error":"Bad json format!"}})"},
        {dsmt_Cancel, "wrong message type!",
         R"({"messageType":"dsmt_Cancel","params":{"error":"wrong message type!"}})"},
        {dsmt_Cancel, "Can''t save practice in db!",
         R"({"messageType":"dsmt_Cancel","params":{"error":"Can''t save practice in db!"}})"},
        {dsmt_Cancel, "Can''t save user info in db!",
         R"({"messageType":"dsmt_Cancel","params":{"error":"Can''t save user info in db!"}})"},
        {dsmt_Cancel, "Already has open form about new recipe.",
         R"({"messageType":"dsmt_Cancel","params":{"error":"Already has open form about new recipe."}})"},
        {dsmt_Cancel, "say \"no\"\n", R"({"messageType":"dsmt_Cancel","params":{"error":"say \"no\"\n"}})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakeAnswer(c.type, QString::fromUtf8(c.text)), QString::fromUtf8(c.reply)) << c.reply;
}

TEST(DSMessage, SettingTheTypeGivesFreshParams)
{
    TDSMessage message;
    message.SetMessageType(dsmt_Practice);
    message.ParamsAs<TPracticeParams>()->name = QStringLiteral("ИП");
    message.SetMessageType(dsmt_Practice);
    EXPECT_TRUE(message.ParamsAs<TPracticeParams>()->name.isEmpty());
    message.SetMessageType(static_cast<TDSMessageType>(6));
    EXPECT_EQ(message.params(), nullptr);
    EXPECT_EQ(message.SaveToJSON(true), QStringLiteral(R"({"messageType":"","params":{}})"));
}

// The values the assembler cuts from the given reads, oversize ones as "<too large>".
QStringList Cut(const std::vector<QByteArray>& reads, qsizetype maxBytes = 1024)
{
    TRequestAssembler assembler(maxBytes);
    QStringList values;
    for (const QByteArray& read : reads)
        for (const TRequestAssembler::TValue& value : assembler.Feed(read))
            values.append(value.tooLarge ? QStringLiteral("<too large>") : QString::fromUtf8(value.bytes));
    if (assembler.InValue())
        values.append(QStringLiteral("<incomplete>"));
    return values;
}

TEST(RequestAssembler, CutsValuesWhereverTheReadsEnd)
{
    struct Case
    {
        std::vector<QByteArray> reads;
        QStringList values;
    };
    const Case cases[] = {
        {{R"({"a":"b)", R"(c"})"}, {R"({"a":"bc"})"}},
        {{R"({"a":1})", ""}, {R"({"a":1})"}},
        {{R"({"a":1}{"b":2})"}, {R"({"a":1})", R"({"b":2})"}},
        {{" \r\n{\"a\":[1,{\"b\":2}]}\n\n[3] "}, {R"({"a":[1,{"b":2}]})", "[3]"}},
        // Brackets and escaped quotes inside strings do not count.
        {{R"({"a":"}{]["})"}, {R"({"a":"}{]["})"}},
        {{R"({"a":"\"}")", R"(,"b":"\\"})"}, {R"({"a":"\"}","b":"\\"})"}},
        {{R"({"a":"\)", R"("}"})"}, {R"({"a":"\"}"})"}},
        // Not JSON, still a value each: the parser refuses them.
        {{"hello world"}, {"hello world"}},
        {{"12 true{}"}, {"12 true", "{}"}},
        {{"ab}]"}, {"ab}]"}},
        {{"}"}, {"}"}},
        {{"\"top\""}, {"\"top\""}},
        {{"{]"}, {"{]"}},
        {{"  "}, {}},
        {{R"({"a":)"}, {"<incomplete>"}},
        // Bytes of a code page beyond ASCII are content.
        {{"{\"a\":\"\xcf\xf0\xe8\"}", "{\"b\":\"\xd0\x9f\"}"}, {"{\"a\":\"\xcf\xf0\xe8\"}", "{\"b\":\"\xd0\x9f\"}"}},
    };
    for (const Case& c : cases) {
        QString shown;
        for (const QByteArray& read : c.reads)
            shown += QString::fromUtf8(read) + u'|';
        EXPECT_EQ(Cut(c.reads), c.values) << shown.toStdString();
    }
}

TEST(RequestAssembler, AnOversizeValueIsReportedOnceAndItsRestSkipped)
{
    const QByteArray big = "{\"a\":\"" + QByteArray(100, 'x') + "}{\"\"}";
    EXPECT_EQ(Cut({big.left(30), big.mid(30), "\"}{\"b\":1}"}, 16),
              QStringList({QStringLiteral("<too large>"), QStringLiteral(R"({"b":1})")}));
    // Exactly at the limit is still a request.
    EXPECT_EQ(Cut({R"({"a":"123456789"})"}, 17), QStringList({QStringLiteral(R"({"a":"123456789"})")}));
    EXPECT_EQ(Cut({R"({"a":"1234567890"})"}, 17), QStringList({QStringLiteral("<too large>")}));

    TRequestAssembler assembler(8);
    EXPECT_EQ(assembler.Feed("{\"abcdefghij").size(), 1u);
    EXPECT_TRUE(assembler.InValue());
    EXPECT_TRUE(assembler.Reported());
    assembler.Reset();
    EXPECT_FALSE(assembler.InValue());
    ASSERT_EQ(assembler.Feed("{}").size(), 1u);
}

TEST(WireCodec, Windows1251RoundTripAndEscapesWhatItCannotCarry)
{
    const TWireCodec codec(QStringLiteral("windows-1251"));
    ASSERT_TRUE(codec.IsUsable());
    const QByteArray bytes = "{\"name\":\"\xc8\xe2\xe0\xed \xb9 \xb8\"}";
    EXPECT_EQ(codec.Decode(bytes), QStringLiteral("{\"name\":\"Иван № ё\"}"));
    EXPECT_EQ(codec.Encode(QStringLiteral("{\"name\":\"Иван № ё\"}")), bytes);
    EXPECT_EQ(codec.Encode(QStringLiteral("{\"m\":\"✓ é Я 😀\"}")),
              QByteArray("{\"m\":\"\\u2713 \\u00e9 \xdf \\ud83d\\ude00\"}"));
    // Every byte is a character of windows-1251 (the unassigned 0x98 reads as a control character), so only a
    // code page with byte sequences of its own can meet bytes it cannot decode.
    EXPECT_EQ(codec.Decode("\x98"), QString(QChar(0x98)));

    const TWireCodec utf8(QStringLiteral("UTF-8"));
    ASSERT_TRUE(utf8.IsUsable());
    EXPECT_EQ(utf8.Encode(QStringLiteral("Я ✓ 😀")), QStringLiteral("Я ✓ 😀").toUtf8());
    EXPECT_EQ(utf8.Decode(QStringLiteral("Я").toUtf8()), QStringLiteral("Я"));
    for (const QByteArray& bad : {QByteArray("\xff"), QByteArray("a\xd0"), QByteArray("\xc0\xaf")})
        EXPECT_EQ(utf8.Decode(bad), std::nullopt) << bad.toHex().toStdString();
}

TEST(WireCodec, UnknownOrNonAsciiCodePagesAreNotUsable)
{
    for (const char* name : {"no-such-code-page", "UTF-16", ""})
        EXPECT_FALSE(TWireCodec(QString::fromLatin1(name)).IsUsable()) << name;
    for (const char* name : {"windows-1251", "CP1251", "UTF-8", "utf-8"})
        EXPECT_TRUE(TWireCodec(QString::fromLatin1(name)).IsUsable()) << name;
}

TEST(ServerOptions, OnlyListedClientsAreServedOnANonLoopbackAddress)
{
    const QList<QHostAddress> allowed = ParseAllowedClients(QStringLiteral(" 10.0.0.7, bogus,,2001:db8::1, 10.0.0.9 "));
    ASSERT_EQ(allowed.size(), 3);
    struct Case
    {
        const char* listen;
        const char* peer;
        bool served;
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1", true},      {"127.0.0.1", "10.0.0.8", true},   {"10.0.0.1", "10.0.0.7", true},
        {"10.0.0.1", "::ffff:10.0.0.9", true}, {"10.0.0.1", "10.0.0.8", false},   {"10.0.0.1", "127.0.0.1", false},
        {"0.0.0.0", "10.0.0.8", false},        {"10.0.0.1", "2001:db8::1", true}, {"0.0.0.0", "10.0.0.7", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsClientAllowed(QHostAddress(QString::fromLatin1(c.listen)),
                                  QHostAddress(QString::fromLatin1(c.peer)), allowed),
                  c.served)
            << c.listen << " " << c.peer;
    EXPECT_FALSE(
        IsClientAllowed(QHostAddress(QStringLiteral("10.0.0.1")), QHostAddress(QStringLiteral("10.0.0.7")), {}));
}

} // namespace
