// The message classes: header filling, type tables, endpoints and URLs, the envelope, answers read by class name,
// authentication answers, error and warning texts, and the failure paths.

#include "MessageFixtures.h"
#include "ScopedAppServices.h"
#include "TestClasses.h"
#include "common/Errors.h"
#include "messages/ClassRegistry.h"
#include "messages/Endpoints.h"
#include "messages/ExchangeLog.h"
#include "messages/ExchangeState.h"
#include "messages/MessageErrors.h"
#include "messages/MessageRegistry.h"
#include "messages/NomenclatureMessages.h"

#include <QRegularExpression>
#include <QXmlStreamReader>
#include <functional>
#include <map>

using namespace testsupport;

namespace {

// A code list in memory standing in for the registry of the nomenclatures subsystem.
class TTableLookup : public ICodeListLookup
{
public:
    // Codes keyed by (list id, key). The error and warning tests fill it with the one description
    // they expect to be looked up.
    std::map<std::pair<QString, QString>, QString> values;
    QString LookupValue(const QString& list, const QString& key) override
    {
        // An unknown pair answers an empty text, which the callers treat as having no description,
        // as W003 in DetectWarningListsWarningsInOrder shows.
        auto it = values.find({list, key});
        return it == values.end() ? QString() : it->second;
    }
};

// The table as the application's code-list lookup.
struct TTableServices : IAppServices
{
    // Hands out a reference to its own member, so the services object must outlive the
    // TScopedAppServices that installs it, as it does in the tests below.
    ICodeListLookup& CodeListLookup() override { return lookup; }
    TTableLookup lookup;
};

// A message of class T with a type and API version v2, for URL cases.
template <class T> std::function<std::unique_ptr<TMavuMessage>()> Of(const char* type)
{
    // The type is captured as a pointer to a string literal, which stays valid whenever the maker
    // is called later.
    return [=] {
        auto m = std::make_unique<T>();
        m->GetHeader()->fMessageType = QLatin1String(type);
        m->SetApiVersion(QStringLiteral("v2"));
        return std::unique_ptr<TMavuMessage>(std::move(m));
    };
}

// Builds a code-list request for the given list ids. National requests go to recipient 4, and
// every other kind goes to recipient 5.
std::unique_ptr<TMavuMessage_N> CodeListRequest(const QStringList& ids, TMavuNS kind = TMavuNS::ns_Mavu,
                                                const QString& type = QStringLiteral("C001"))
{
    // The kind given to the constructor selects the namespace, the endpoint and the type table
    // used later.
    auto m = std::make_unique<TMavuMessage_N>(kind);
    auto contents = std::make_unique<TMavuContent_C001Req>();
    for (const QString& id : ids)
        contents->fNomenclatureId->Add(id);
    // Sender is 1. BuildMessage takes ownership of the contents and fills the header from the
    // other arguments.
    m->BuildMessage(type, QStringLiteral("1"), QStringLiteral("000000000000"),
                    kind == TMavuNS::ns_Mavu ? QStringLiteral("4") : QStringLiteral("5"), std::move(contents));
    return m;
}

class MessageClassesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test starts with the production hosts and a national last exchange, because URL
        // building and the error and warning texts read these settings and some tests change them.
        SetExchangeTestEnvironment(false);
        SetLastExchangeKind(TMavuNS::ns_Mavu);
    }

    // Provides the application folder whose files (pSettings.ini, nzis.ini, the exchange log) the
    // tests write and read through app.File.
    EndpointsApp app;
};

} // namespace

TEST_F(MessageClassesTest, BuildMessageFillsTheHeader)
{
    TMavuMessage m;
    // The arguments are message type, sender, sender id, recipient as text, and the contents.
    m.BuildMessage(QStringLiteral("P001"), QStringLiteral("1"), QStringLiteral("2300000012"), QStringLiteral("4"),
                   std::make_unique<TMavuContent_C017Req>());
    const TMavuHeader& h = *m.GetHeader();
    // The recipient text 4 is stored as the number 4, and the recipient name is filled in from it.
    EXPECT_EQ(h.fRecipient, 4);
    EXPECT_EQ(h.fRecipientId, QStringLiteral("MAVU"));
    EXPECT_EQ(h.fSender, QStringLiteral("1"));
    EXPECT_EQ(h.fSenderId, QStringLiteral("2300000012"));
    EXPECT_EQ(h.fMessageType, QStringLiteral("P001"));
    EXPECT_EQ(h.fSenderISName, QStringLiteral("Zorvik-P ver 2.03"));
    // The message id is a new upper-case GUID without braces.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(h.fMessageId)
                    .hasMatch())
        << h.fMessageId.toStdString();
    // Created-on carries milliseconds and a signed hh:mm UTC offset.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$)"))
                    .match(h.fCreatedOn)
                    .hasMatch())
        << h.fCreatedOn.toStdString();
    EXPECT_NE(m.ContentsAs<TMavuContent_C017Req>(), nullptr);

    // Two messages never share an id.
    TMavuMessage other;
    // An empty sender id and no contents are accepted.
    other.BuildMessage(QStringLiteral("P001"), QStringLiteral("1"), {}, QStringLiteral("4"), nullptr);
    EXPECT_NE(other.GetHeader()->fMessageId, h.fMessageId);

    const QString xml = m.SaveToXML();
    // Finds the header start, then checks that the next element written after it is the sender
    // with value 1, so the sender is the header's first field.
    const qsizetype header = xml.indexOf(QStringLiteral("<mavu:header>"));
    ASSERT_GE(header, 0);
    EXPECT_EQ(xml.indexOf(QStringLiteral("<mavu:"), header + 1),
              xml.indexOf(QStringLiteral("<mavu:sender value=\"1\"/>")));
}

TEST_F(MessageClassesTest, RecipientNamesAndABadRecipient)
{
    // Recipient numbers 1 to 6 each have a name. 0 and 7 get an empty name but keep their number.
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("1"), QStringLiteral("Medic")},
        {QStringLiteral("2"), QStringLiteral("Dentist")},
        {QStringLiteral("3"), QStringLiteral("Pharmacist")},
        {QStringLiteral("4"), QStringLiteral("MAVU")},
        {QStringLiteral("5"), QStringLiteral("RHI")},
        {QStringLiteral("6"), QStringLiteral("Veterinarian")},
        {QStringLiteral("7"), QString()},
        {QStringLiteral("0"), QString()},
    };
    for (const auto& [recipient, name] : cases) {
        TMavuMessage m;
        m.BuildMessage(QStringLiteral("C001"), QStringLiteral("1"), {}, recipient, nullptr);
        EXPECT_EQ(m.GetHeader()->fRecipientId, name) << recipient.toStdString();
        EXPECT_EQ(m.GetHeader()->fRecipient, recipient.toInt());
    }
    TMavuMessage m;
    // A recipient that is no number raises EConvertError.
    EXPECT_THROW(m.BuildMessage(QStringLiteral("C001"), QStringLiteral("1"), {}, QStringLiteral("four"), nullptr),
                 EConvertError);
}

TEST_F(MessageClassesTest, CodeListTypeTable)
{
    // Holds the expected type index, error flag and contents class name for one message type under
    // one kind.
    struct Case
    {
        const char* type;
        TMavuNS kind;
        int index;
        bool isError;
        const char* contentsClass;
    };
    // The national table has C099 at 0 and counts up from there, so C013 is index 5 and gets
    // TMavuContent_C013Req. 9999 gives -1 and counts as an error, while types not in the table
    // (lower-case c001, or empty under a national kind) give -2 and no error. An empty type under
    // either REST kind counts as index 2 with C002 contents.
    const Case cases[] = {
        {"9999", TMavuNS::ns_Mavu, -1, true, "TMavuContent_ErrorRes"},
        {"C099", TMavuNS::ns_Mavu, 0, true, "TMavuContent_ErrorRes"},
        {"C001", TMavuNS::ns_Mavu, 1, false, "TMavuContent_C001Req"},
        {"C002", TMavuNS::ns_Mavu, 2, false, "TMavuContent_C002Res"},
        {"C003", TMavuNS::ns_Mavu, 3, false, "TMavuContent_C003Req"},
        {"C004", TMavuNS::ns_Mavu, 4, false, "TMavuContent_C004Res"},
        {"C013", TMavuNS::ns_Mavu, 5, false, "TMavuContent_C013Req"},
        {"C014", TMavuNS::ns_Mavu, 6, false, "TMavuContent_C014Res"},
        {"C015", TMavuNS::ns_Mavu, 7, false, "TMavuContent_C015Req"},
        {"C016", TMavuNS::ns_Mavu, 8, false, "TMavuContent_C016Res"},
        {"C017", TMavuNS::ns_Mavu, 9, false, "TMavuContent_C017Req"},
        {"C018", TMavuNS::ns_Mavu, 10, false, "TMavuContent_C018Res"},
        {"R099", TMavuNS::ns_Mavu, 11, true, "TMavuContent_ErrorRes"},
        {"PRE001", TMavuNS::ns_nHif_RestApi, 12, true, "TMavuContent_ErrorRes"},
        {"PRE002", TMavuNS::ns_Mavu, 13, true, "TMavuContent_ErrorRes"},
        {"NCR001", TMavuNS::ns_Mavu, 14, false, "TMavuContent_C001Req"},
        {"NCA001", TMavuNS::ns_Mavu, 15, false, "TMavuContent_C002Res"},
        {"NCE099", TMavuNS::ns_Mavu, 16, true, "TMavuContent_ErrorRes"},
        {"c001", TMavuNS::ns_Mavu, -2, false, "TMavuContent_ErrorRes"},
        {"", TMavuNS::ns_Mavu, -2, false, "TMavuContent_ErrorRes"},
        {"", TMavuNS::ns_nHif_RestApi, 2, false, "TMavuContent_C002Res"},
        {"", TMavuNS::ns_nHif_RestApiXml, 2, false, "TMavuContent_C002Res"},
        {"", TMavuNS::ns_nHif, -2, false, "TMavuContent_ErrorRes"},
    };
    for (const Case& c : cases) {
        // Setting the type in the header is enough for the index, the flag and the contents class
        // to follow it.
        TMavuMessage_N m(c.kind);
        m.GetHeader()->fMessageType = QLatin1String(c.type);
        SCOPED_TRACE(std::string(c.type) + " kind " + std::to_string(int(c.kind)));
        EXPECT_EQ(m.GetMessageTypeIndex(), c.index);
        EXPECT_EQ(m.MessageTypeIsError(), c.isError);
        // Types outside the table, like 9999 and c001, fall back to the error contents.
        EXPECT_EQ(m.GetContentObject()->ClassType().Name(), std::string_view(c.contentsClass));
    }

    // The plain message class knows no types.
    TMavuMessage plain;
    plain.GetHeader()->fMessageType = QStringLiteral("9999");
    // The base message class has no type table: it gives -1, no error, and a bare TObject as
    // contents.
    EXPECT_EQ(plain.GetMessageTypeIndex(), -1);
    EXPECT_FALSE(plain.MessageTypeIsError());
    EXPECT_EQ(plain.GetContentObject()->ClassType().Name(), std::string_view("TObject"));
}

TEST_F(MessageClassesTest, EndpointsOfTheMessageClasses)
{
    // Holds the expected namespace host, prefix, kind and signing flag for one message object.
    struct Case
    {
        std::unique_ptr<TMavuMessage> message;
        const char* uri;
        const char* prefix;
        TMavuNS typeNS;
        bool isSigned;
    };
    std::vector<Case> cases;
    // Of the national cases, the plain TMavuMessage is signed, while TMavuMessage_N is unsigned
    // even under ns_nHif.
    cases.push_back({std::make_unique<TMavuMessage>(), "api.nhis.test.invalid", "mavu", TMavuNS::ns_Mavu, true});
    cases.push_back({std::make_unique<TMavuMessage_N>(), "api.nhis.test.invalid", "mavu", TMavuNS::ns_Mavu, false});
    cases.push_back(
        {std::make_unique<TMavuMessage_N>(TMavuNS::ns_nHif), "api.nhis.test.invalid", "mavu", TMavuNS::ns_Mavu, false});
    // The two REST kinds switch to the fund host and the nhif prefix, and each keeps its own kind.
    cases.push_back({std::make_unique<TMavuMessage_N>(TMavuNS::ns_nHif_RestApi), "api.nhif.test.invalid", "nhif",
                     TMavuNS::ns_nHif_RestApi, false});
    cases.push_back({std::make_unique<TMavuMessage_N>(TMavuNS::ns_nHif_RestApiXml), "api.nhif.test.invalid", "nhif",
                     TMavuNS::ns_nHif_RestApiXml, false});
    // The deputize message stays national and signed even when it is built with a REST kind.
    cases.push_back({std::make_unique<TMavuMessage_Deputize>(TMavuNS::ns_nHif_RestApi), "api.nhis.test.invalid", "mavu",
                     TMavuNS::ns_Mavu, true});
    cases.push_back(
        {std::make_unique<TMavuMessage_PracticeInfo>(), "api.nhis.test.invalid", "mavu", TMavuNS::ns_Mavu, false});
    for (Case& c : cases) {
        // The version set here must come back as the namespace info's Version.
        c.message->SetApiVersion(QStringLiteral("v9"));
        const TMavuNSInfo ns = c.message->GetMavuNS();
        SCOPED_TRACE(c.message->ClassType().Name());
        EXPECT_EQ(ns.Uri, QLatin1String(c.uri));
        EXPECT_EQ(ns.Prefix, QLatin1String(c.prefix));
        EXPECT_EQ(ns.TypeNS, c.typeNS);
        EXPECT_EQ(ns.Signed, c.isSigned);
        EXPECT_EQ(ns.Version, QStringLiteral("v9"));
    }
}

TEST_F(MessageClassesTest, RequestUrls)
{
    // make builds a fresh message for each case, path and test are passed to GetMessageURL, and
    // url is the expected answer.
    struct Case
    {
        std::function<std::unique_ptr<TMavuMessage>()> make;
        const char* path;
        bool test;
        const char* url;
    };
    // Builds a national request for CL013 of the given type, with API version v2 by default.
    auto national = [](const char* type, const char* version = "v2") {
        return [=] {
            auto m = CodeListRequest({QStringLiteral("CL013")}, TMavuNS::ns_Mavu, QLatin1String(type));
            m->SetApiVersion(QLatin1String(version));
            return std::unique_ptr<TMavuMessage>(std::move(m));
        };
    };
    // A URL is https, the host, the version, the given path and an action chosen by type: C001 and
    // C002 add get, and C003 adds vaccinelotnumber. The test flag switches to the test host with a
    // port and an api segment before the version. A negative type index gives an empty URL.
    const std::vector<Case> cases = {
        {national("C001"), "nomenclatures/all", false, "https://api.nhis.test.invalid/v2/nomenclatures/all/get"},
        {national("C001"), "nomenclatures/all", true,
         "https://ptest.nhis.test.invalid:8443/api/v2/nomenclatures/all/get"},
        {national("C003"), "nomenclatures", false, "https://api.nhis.test.invalid/v2/nomenclatures/vaccinelotnumber"},
        {national("C002"), "nomenclatures/all", false, "https://api.nhis.test.invalid/v2/nomenclatures/all/get"},
        // Index 0: no action, the slash stays.
        {national("C099"), "nomenclatures/all", false, "https://api.nhis.test.invalid/v2/nomenclatures/all/"},
        {national("C013"), "nomenclatures", false, "https://api.nhis.test.invalid/v2/nomenclatures/"},
        {national("9999"), "nomenclatures/all", false, ""},
        {national("c001"), "nomenclatures/all", false, ""},
        {Of<TMavuMessage_Deputize>("C013"), "nomenclatures", false,
         "https://api.nhis.test.invalid/v2/nomenclatures/update-deputization"},
        {Of<TMavuMessage_Deputize>("C015"), "nomenclatures", false,
         "https://api.nhis.test.invalid/v2/nomenclatures/check-deputization"},
        {Of<TMavuMessage_Deputize>("C001"), "nomenclatures", false, "https://api.nhis.test.invalid/v2/nomenclatures/"},
        {Of<TMavuMessage_PracticeInfo>("C017"), "nomenclatures", false,
         "https://api.nhis.test.invalid/v2/nomenclatures/medical-practice-info"},
        {Of<TMavuMessage_PracticeInfo>("C001"), "nomenclatures", false,
         "https://api.nhis.test.invalid/v2/nomenclatures/"},
        // The fund's REST interface: path, version, then the first requested list.
        {[] {
             // The fund URL ends with the first list id only; NCL018 is not part of it.
             auto m = CodeListRequest({QStringLiteral("NCL016"), QStringLiteral("NCL018")}, TMavuNS::ns_nHif_RestApi,
                                      QStringLiteral("PRE001"));
             m->SetApiVersion(QStringLiteral("v1.0.1"));
             return std::unique_ptr<TMavuMessage>(std::move(m));
         },
         "api/nomenclature", false, "https://api.nhif.test.invalid/api/nomenclature/v1.0.1/NCL016"},
        {[] {
             auto m =
                 CodeListRequest({QStringLiteral("NCL017")}, TMavuNS::ns_nHif_RestApiXml, QStringLiteral("PRE001"));
             m->SetApiVersion(QStringLiteral("v1.0.1"));
             return std::unique_ptr<TMavuMessage>(std::move(m));
         },
         "api/nomenclature", true, "https://ptest.nhif.test.invalid/api/nomenclature/v1.0.1/NCL017"},
    };
    for (const Case& c : cases) {
        // Each case builds its own message, so no state carries over between cases.
        auto m = c.make();
        SCOPED_TRACE(std::string(c.url));
        EXPECT_EQ(m->GetMessageURL(QLatin1String(c.path), c.test), QLatin1String(c.url));
    }

    // Without an argument the exchange client's switch decides.
    auto m = national("C001")();
    // Without the argument, the shared test switch decides. It is set back to false so that the
    // next check and later code see the production host.
    SetExchangeTestEnvironment(true);
    EXPECT_EQ(m->GetMessageURL(QStringLiteral("nomenclatures/all")),
              QStringLiteral("https://ptest.nhis.test.invalid:8443/api/v2/nomenclatures/all/get"));
    SetExchangeTestEnvironment(false);
    EXPECT_EQ(m->GetMessageURL(QStringLiteral("nomenclatures/all")),
              QStringLiteral("https://api.nhis.test.invalid/v2/nomenclatures/all/get"));
}

TEST_F(MessageClassesTest, ProxyPrefixFromNzisIni)
{
    struct Case
    {
        const char* nzis; // null: no file
        const char* prefix;
    };
    // A prefix is used only when Proxy is 1 or 2; 0 and abc give none. AddUrl is taken as written,
    // and a blank or missing AddUrl falls back to the proxy host configured for the app. Section
    // and key names match regardless of case.
    const Case cases[] = {
        {nullptr, ""},
        {"[Options]\r\nProxy=0\r\nAddUrl=relay.test.invalid/p/\r\n", ""},
        {"[Options]\r\nProxy=abc\r\nAddUrl=relay.test.invalid/p/\r\n", ""},
        {"[Options]\r\nProxy=1\r\nAddUrl=relay.test.invalid/p/\r\n", "relay.test.invalid/p/"},
        {"[options]\r\nproxy=2\r\n", "proxy.maker.test.invalid/proxy/"},
        {"[Options]\r\nProxy=1\r\nAddUrl=   \r\n", "proxy.maker.test.invalid/proxy/"},
    };
    // The nzis.ini path inside the app folder.
    const QString nzis = app.File(QStringLiteral("tools/NZIS/nzis.ini"));
    for (const Case& c : cases) {
        // Removed before each case so that a file from the previous case cannot leak into one
        // meant to have none.
        QFile::remove(nzis);
        if (c.nzis)
            WriteTextFile(nzis, c.nzis);
        SCOPED_TRACE(c.nzis ? c.nzis : "(no file)");
        EXPECT_EQ(ReadProxyPrefix(), QLatin1String(c.prefix));
        auto m = CodeListRequest({QStringLiteral("CL013")});
        m->SetApiVersion(QStringLiteral("v2"));
        EXPECT_EQ(m->GetMessageURL(QStringLiteral("nomenclatures/all"), false),
                  QStringLiteral("https://") + QLatin1String(c.prefix) +
                      QStringLiteral("api.nhis.test.invalid/v2/nomenclatures/all/get"));
    }

    // A proxy switched on without AddUrl and without a configured proxy host adds nothing.
    WriteTextFile(app.File(QStringLiteral("pSettings.ini")), "[endpoints]\r\napiHost=h.test.invalid\r\n");
    // pSettings.ini was just rewritten without a proxy host, so Proxy=1 with no AddUrl has nothing
    // to fall back on.
    WriteTextFile(nzis, "[Options]\r\nProxy=1\r\n");
    EXPECT_EQ(ReadProxyPrefix(), QString());
}

TEST_F(MessageClassesTest, UnconfiguredEndpointsAreEmptyAndNamespacesStayValid)
{
    // Without pSettings.ini no host is known, so every host field is empty.
    QFile::remove(app.File(QStringLiteral("pSettings.ini")));
    const TMavuEndpoints e = ReadMavuEndpoints();
    EXPECT_TRUE(e.apiHost.isEmpty() && e.apiHostTest.isEmpty() && e.fundApiHost.isEmpty() &&
                e.fundApiHostTest.isEmpty() && e.proxyHost.isEmpty());
    // A prefix may not be bound to an empty namespace name, so an unconfigured one is never empty.
    EXPECT_EQ(e.nationalNamespace, DefaultNationalNamespace());
    EXPECT_EQ(e.fundNamespace, DefaultFundNamespace());
}

TEST_F(MessageClassesTest, C001RequestMatchesTheGoldenFile)
{
    // Three list ids give three nomenclatureId entries in the golden request.
    auto m = CodeListRequest({QStringLiteral("CL013"), QStringLiteral("CL020"), QStringLiteral("CL034")});
    m->SetApiVersion(QStringLiteral("v2"));
    // Fixes the message id and the time, which otherwise change on every build, so that the XML
    // can be compared byte for byte.
    PinHeader(*m, QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301"),
              QStringLiteral("2024-03-10T07:00:00.000+02:00"));
    const QByteArray golden = ReadTestData(QStringLiteral("c001_request.xml"));
    EXPECT_TRUE(SameText(m->SaveToXML().toUtf8(), golden));

    // Read back as the class it was written by: the same bytes again.
    auto back = TMavuMessage::BuildFromXML(QString::fromUtf8(golden), QStringLiteral("TMavuMessage_N"));
    ASSERT_NE(back->ContentsAs<TMavuContent_C001Req>(), nullptr);
    // The three ids of the golden file come back as three items.
    EXPECT_EQ(back->ContentsAs<TMavuContent_C001Req>()->fNomenclatureId->Count(), 3);
    EXPECT_TRUE(SameText(back->SaveToXML().toUtf8(), golden));
}

TEST_F(MessageClassesTest, CodeListCacheFileMatchesTheGoldenFileAndReadsBack)
{
    // The list as received: names with blanks, apostrophes in values and descriptions.
    TNomenclature list;
    list.fNomenclatureId = QStringLiteral("CL035");
    TEntry* tablet = list.fEntry->AddItem();
    tablet->fKey = QStringLiteral("245");
    // The setters normalise what the list stores: blanks in a meta name become underscores and
    // apostrophes are stored as double quotes, as the checks after the read show.
    tablet->SetDescription(QStringLiteral("  Таблетка "));
    TMetaData* plural = tablet->fMeta->AddItem();
    plural->SetName(QStringLiteral("plural"));
    plural->SetValue(QStringLiteral("Таблетки"));
    TMetaData* english = tablet->fMeta->AddItem();
    english->SetName(QStringLiteral(" Description En "));
    english->SetValue(QStringLiteral("Tablet 'film-coated'"));
    TEntry* capsule = list.fEntry->AddItem();
    capsule->fKey = QStringLiteral("158");
    capsule->SetDescription(QStringLiteral("Капсула 'твърда'"));

    // list is declared before file, so the message, whose contents only points at list, is
    // destroyed first.
    TMavuMessage_N file;
    auto contents = std::make_unique<TNomenclatureContent>();
    contents->fNomenclature = &list; // borrowed
    file.BuildMessage(QStringLiteral("C002"), QStringLiteral("1"), QStringLiteral("2300000012"), QStringLiteral("4"),
                      std::move(contents));
    PinHeader(file, QStringLiteral("9A8B7C6D-5E4F-4A3B-8C2D-1E0F9A8B7C6D"),
              QStringLiteral("2024-03-10T07:00:01.250+02:00"));
    const QByteArray golden = ReadTestData(QStringLiteral("cl035_cache.xml"));
    EXPECT_TRUE(SameText(file.SaveToXML().toUtf8(), golden));
    EXPECT_EQ(list.fEntry->Count(), 2); // the borrowed list is not touched

    auto back = TMavuMessage::BuildFromXML(QString::fromUtf8(golden), QStringLiteral("TMavuMessage_N"));
    const auto* c002 = back->ContentsAs<TMavuContent_C002Res>();
    ASSERT_NE(c002, nullptr);
    ASSERT_EQ(c002->fNomenclature->Count(), 1);
    // GetNomenclature gives the item typed as TNomenclature.
    const TNomenclature& read = *c002->fNomenclature->GetNomenclature(0);
    ASSERT_EQ(read.fEntry->Count(), 2);
    const TMetaData& en = *read.fEntry->GetEntry(0)->fMeta->GetMetaData(1);
    // " Description En " comes back as Description_En: trimmed, with the inner blank replaced.
    EXPECT_EQ(en.GetName(), QStringLiteral("Description_En"));
    // StoredValue holds the double quotes, and GetValue hands the apostrophes back doubled, so
    // 'film-coated' reads as ''film-coated''.
    EXPECT_EQ(en.StoredValue(), QStringLiteral("Tablet \"film-coated\""));
    EXPECT_EQ(en.GetValue(), QStringLiteral("Tablet ''film-coated''"));
    EXPECT_EQ(read.fEntry->GetEntry(1)->fDescription, QStringLiteral("Капсула \"твърда\""));
    EXPECT_TRUE(SameText(back->SaveToXML().toUtf8(), golden));
}

TEST_F(MessageClassesTest, FundRestAnswerFromJson)
{
    // The fund's REST interface sends no header; unknown members of an entry become its attributes.
    const QString json =
        QStringLiteral(R"({"contents": {"nomenclature": [{"nomenclatureId": "NCL016", "entry": [)"
                       R"({"key": "1", "description": " Перорално ", "nhif_code": "01", "Some Name": "it's"},)"
                       R"({"key": "2", "description": "Венозно"}]}]}})");
    // The class name picks the message class. C002 supplies the type that the header does not
    // carry, which picks TMavuContent_C002Res for the contents.
    auto m = TMavuMessage::BuildFromJSON(json, QStringLiteral("TMavuMessage_N"), QStringLiteral("C002"));
    EXPECT_EQ(m->ClassType().Name(), std::string_view("TMavuMessage_N"));
    EXPECT_FALSE(m->MessageTypeIsError());
    const auto* c002 = m->ContentsAs<TMavuContent_C002Res>();
    ASSERT_NE(c002, nullptr);
    ASSERT_EQ(c002->fNomenclature->Count(), 1);
    const TNomenclature& list = *c002->fNomenclature->GetNomenclature(0);
    EXPECT_EQ(list.fNomenclatureId, QStringLiteral("NCL016"));
    ASSERT_EQ(list.fEntry->Count(), 2);
    const TEntry& first = *list.fEntry->GetEntry(0);
    // The description loses the blanks at both ends.
    EXPECT_EQ(first.fDescription, QStringLiteral("Перорално"));
    ASSERT_EQ(first.fMeta->Count(), 2);
    EXPECT_EQ(first.fMeta->GetMetaData(0)->fName, QStringLiteral("nhif_code"));
    EXPECT_EQ(first.fMeta->GetMetaData(0)->fValue, QStringLiteral("01"));
    // Some Name becomes Some_Name, and the apostrophe in it's is stored as a double quote, as in
    // the XML cache.
    EXPECT_EQ(first.fMeta->GetMetaData(1)->fName, QStringLiteral("Some_Name"));
    EXPECT_EQ(first.fMeta->GetMetaData(1)->fValue, QStringLiteral("it\"s"));

    // An error answer of the fund carries its own type.
    auto error = TMavuMessage::BuildFromJSON(
        QStringLiteral(R"({"contents": {"error": [{"type": "NCE1", "reason": "no list"}]}})"),
        QStringLiteral("TMavuMessage_N"), QStringLiteral("NCE099"));
    // The type passed in, NCE099, is an error type, so the contents is the error class holding the
    // one error.
    EXPECT_TRUE(error->MessageTypeIsError());
    ASSERT_NE(error->ContentsAs<TMavuContent_ErrorRes>(), nullptr);
    EXPECT_EQ(error->ContentsAs<TMavuContent_ErrorRes>()->fError->Count(), 1);
}

TEST_F(MessageClassesTest, FundXmlEnvelopeBindsItsPrefix)
{
    auto m = CodeListRequest({QStringLiteral("NCL017")}, TMavuNS::ns_nHif_RestApiXml, QStringLiteral("PRE001"));
    const QString xml = m->SaveToXML();
    // The fund XML kind writes the envelope with the nhif prefix and declares that prefix on the
    // root.
    EXPECT_TRUE(xml.contains(QStringLiteral("<nhif:message ")));
    EXPECT_TRUE(xml.contains(QStringLiteral("xmlns:nhif=\"https://nhif.test.invalid\"")));
    // A namespace-aware reader accepts the whole document.
    QXmlStreamReader reader(xml);
    // A namespace-aware reader reports an error for any undeclared prefix, so reading to the end
    // with no error shows that every prefix is declared.
    reader.setNamespaceProcessing(true);
    int elements = 0;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement)
            ++elements;
    }
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    // More than ten start elements show the reader went past the envelope into the header and
    // contents.
    EXPECT_GT(elements, 10);
}

TEST_F(MessageClassesTest, AnswersAreBuiltAsTheNamedClass)
{
    const QString xml = QString::fromUtf8(ReadTestData(QStringLiteral("c001_request.xml")));
    // Class names match regardless of letter case. An unknown name, a registered class that is no
    // message, or no name at all gives the base TMavuMessage.
    const std::vector<std::pair<QString, std::string_view>> cases = {
        {QStringLiteral("TMavuMessage_N"), "TMavuMessage_N"},
        {QStringLiteral("tmavumessage_practiceinfo"), "TMavuMessage_PracticeInfo"},
        {QStringLiteral("TMavuMessage_Deputize"), "TMavuMessage_Deputize"},
        {QStringLiteral("TNoSuchMessage"), "TMavuMessage"},
        {QStringLiteral("TMavuContent_C001Req"), "TMavuMessage"}, // registered, but not a message
        {QString(), "TMavuMessage"},
    };
    // Registers the message classes by name, then adds a contents class to show that being
    // registered is not enough by itself.
    RegisterMessageClasses();
    TClassRegistry::Instance().Register(TMavuContent_C001Req::StaticClass());
    for (const auto& [name, cls] : cases) {
        auto m = TMavuMessage::BuildFromXML(xml, name);
        EXPECT_EQ(m->ClassType().Name(), cls) << name.toStdString();
        // Whatever class is made, the header is still read, so the type is C001.
        EXPECT_EQ(m->MessageType(), QStringLiteral("C001"));
    }
}

TEST_F(MessageClassesTest, ContentsBeforeHeaderGetsTheContentsOfAnEmptyType)
{
    // The contents come before the header here, so the type is still empty when they are read.
    const QString xml =
        QStringLiteral("<m:message xmlns:m=\"urn:x\"><m:contents><m:nomenclatureId value=\"CL001\"/></m:contents>"
                       "<m:header><m:messageType value=\"C001\"/></m:header></m:message>");
    auto m = TMavuMessage::BuildFromXML(xml, QStringLiteral("TMavuMessage_N"));
    EXPECT_EQ(m->MessageType(), QStringLiteral("C001"));
    // An empty type picks the error contents class, and that stays after the header sets C001: the
    // contents is not rebuilt.
    EXPECT_NE(m->ContentsAs<TMavuContent_ErrorRes>(), nullptr);
    EXPECT_EQ(m->ContentsAs<TMavuContent_C001Req>(), nullptr);
}

TEST_F(MessageClassesTest, TokenAndChallengeAnswers)
{
    // token_answer.xml is read as a token answer: the kind is token, and only ContentAsToken
    // answers an object.
    auto token = TMavuAuthMessage::BuildFromXML(QString::fromUtf8(ReadTestData(QStringLiteral("token_answer.xml"))));
    EXPECT_EQ(token->GetAuthMessageType(), TAuthMessageType::amt_Token);
    ASSERT_NE(token->ContentAsToken(), nullptr);
    EXPECT_EQ(token->ContentAsChallenge(), nullptr);
    const TMavuToken& t = *token->ContentAsToken();
    // Every token field, the expiry value included, is kept as the text it had in the file.
    EXPECT_EQ(t.fAccessToken, QStringLiteral("eyJhbGciOiJSUzI1NiJ9.payload.signature"));
    EXPECT_EQ(t.fTokenType, QStringLiteral("Bearer"));
    EXPECT_EQ(t.fExpiresIn, QStringLiteral("1800"));
    EXPECT_EQ(t.fIssuedOn, QStringLiteral("2024-03-10T07:00:00Z"));
    EXPECT_EQ(t.fExpiresOn, QStringLiteral("2024-03-10T07:30:00Z"));
    EXPECT_EQ(t.fRefreshToken, QStringLiteral("r-123"));

    auto challenge =
        TMavuAuthMessage::BuildFromXML(QString::fromUtf8(ReadTestData(QStringLiteral("challenge_answer.xml"))));
    EXPECT_EQ(challenge->GetAuthMessageType(), TAuthMessageType::amt_Challenge);
    EXPECT_EQ(challenge->ContentAsToken(), nullptr);
    ASSERT_NE(challenge->ContentAsChallenge(), nullptr);
    // The challenge text is kept exactly as it appears in the file.
    EXPECT_EQ(challenge->ContentAsChallenge()->fChallenge, QStringLiteral("c2lnbiBtZSwgcGxlYXNl"));

    // ":challenge" anywhere in the text (here only in a comment) makes a challenge answer: the token's values are
    // then not read.
    auto marked =
        TMavuAuthMessage::BuildFromXML(QStringLiteral("<a:message xmlns:a=\"urn:a\"><!-- a:challenge --><a:contents>"
                                                      "<a:accessToken value=\"t\"/></a:contents></a:message>"));
    EXPECT_EQ(marked->GetAuthMessageType(), TAuthMessageType::amt_Challenge);
    ASSERT_NE(marked->ContentAsChallenge(), nullptr);
    // The challenge field is empty because the document has no such element.
    EXPECT_TRUE(marked->ContentAsChallenge()->fChallenge.isEmpty());

    // Before any document the kind is none and so is the contents.
    TMavuAuthMessage none;
    // Before BuildFromXML there is no kind, and GetContentObject answers nullptr.
    EXPECT_EQ(none.GetAuthMessageType(), TAuthMessageType::amt_None);
    EXPECT_EQ(none.GetContentObject(), nullptr);
}

TEST_F(MessageClassesTest, DetectErrorListsEveryError)
{
    // The table acts as the code-list lookup while installed is in scope.
    TTableServices services;
    TScopedAppServices installed(services);
    TTableLookup& lookup = services.lookup;
    // Only E0042 has a text in list CL999; the first error brings its own description.
    lookup.values[{QStringLiteral("CL999"), QStringLiteral("E0042")}] = QStringLiteral("Липсва стойност");
    const QString xml = QStringLiteral(
        "<mavu:message xmlns:mavu=\"urn:n\"><mavu:header><mavu:messageType value=\"C099\"/></mavu:header>"
        "<mavu:contents>"
        "<mavu:error><mavu:type value=\"SIM402\"/><mavu:reason value=\"bad signature\"/>"
        "<mavu:description value=\"Невалиден подпис\"/><mavu:faultyAttribute value=\"message\"/></mavu:error>"
        "<mavu:error><mavu:type value=\"E0042\"/><mavu:reason value=\"missing\"/></mavu:error>"
        "</mavu:contents></mavu:message>");
    // C099 is an error type, so the contents is read as the error class holding both errors.
    auto m = TMavuMessage::BuildFromXML(xml, QStringLiteral("TMavuMessage_N"));

    struct Case
    {
        TMavuNS lastKind;
        QString secondDescription;
    };
    const Case cases[] = {
        {TMavuNS::ns_Mavu, QStringLiteral("Липсва стойност")},
        {TMavuNS::ns_nHif, QStringLiteral("Липсва стойност")},
        {TMavuNS::ns_nHif_RestApiXml, QStringLiteral("Липсва стойност")},
        // No lookup for the fund's REST answers: the code and reason stand in for the missing text.
        {TMavuNS::ns_nHif_RestApi, QStringLiteral("E0042: missing")},
    };
    // The last exchange kind is set before each DetectError, because it decides whether the list
    // is consulted.
    for (const Case& c : cases) {
        SetLastExchangeKind(c.lastKind);
        QString text = QStringLiteral("old");
        // DetectError answers true and replaces the whole text, so the old value is gone. After
        // one heading line, each error adds four CRLF lines: type, reason, error text and faulty
        // attribute. An error with no description takes it from CL999, or under ns_nHif_RestApi
        // from code and reason, giving E0042: missing.
        ASSERT_TRUE(DetectError(m.get(), text));
        EXPECT_EQ(text, QStringLiteral("По време на извършване на операцията, възникна следната грешка :\r\n"
                                       "type : SIM402\r\nreason : bad signature\r\nerror : Невалиден подпис\r\n"
                                       "faulty Attribute : message\r\n"
                                       "type : E0042\r\nreason : missing\r\nerror : ") +
                            c.secondDescription + QStringLiteral("\r\nfaulty Attribute : \r\n"));
    }

    // Not an error answer, or none at all: false, the text stays.
    QString text = QStringLiteral("old");
    auto ok = CodeListRequest({QStringLiteral("CL001")});
    EXPECT_FALSE(DetectError(ok.get(), text));
    // A message that is not an error answer, or nullptr, answers false and leaves the text as it
    // was.
    EXPECT_FALSE(DetectError(nullptr, text));
    EXPECT_EQ(text, QStringLiteral("old"));
}

TEST_F(MessageClassesTest, DetectWarningListsWarningsInOrder)
{
    TTableServices services;
    TScopedAppServices installed(services);
    TTableLookup& lookup = services.lookup;
    // Only W002 has a text, in list CL998.
    lookup.values[{QStringLiteral("CL998"), QStringLiteral("W002")}] = QStringLiteral("Второ");
    const QString xml = QStringLiteral(
        "<mavu:message xmlns:mavu=\"urn:n\"><mavu:header><mavu:messageType value=\"C002\"/></mavu:header>"
        "<mavu:warnings><mavu:code value=\"W001\"/><mavu:description value=\"Първо\"/>"
        "<mavu:source value=\"s1\"/><mavu:nrnTarget value=\"N1\"/></mavu:warnings>"
        "<mavu:warnings><mavu:code value=\"W002\"/></mavu:warnings>"
        "<mavu:warnings><mavu:code value=\"W003\"/><mavu:source value=\"s3\"/></mavu:warnings>"
        "</mavu:message>");
    // Each warnings element becomes one item of GetWarnings, in document order.
    auto m = TMavuMessage::BuildFromXML(xml, QStringLiteral("TMavuMessage_N"));
    ASSERT_NE(m->GetWarnings(), nullptr);
    ASSERT_EQ(m->GetWarnings()->Count(), 3);

    // Both REST kinds skip the list here, unlike DetectError, where ns_nHif_RestApiXml still uses
    // it.
    const std::pair<TMavuNS, QString> cases[] = {
        {TMavuNS::ns_Mavu, QStringLiteral("Второ")},
        {TMavuNS::ns_nHif, QStringLiteral("Второ")},
        {TMavuNS::ns_nHif_RestApi, QStringLiteral("W002")},
        {TMavuNS::ns_nHif_RestApiXml, QStringLiteral("W002")},
    };
    for (const auto& [kind, second] : cases) {
        SetLastExchangeKind(kind);
        QString text;
        // Each warning adds code, description, source and document-number lines. A missing
        // description comes from CL998 when the kind allows it, and otherwise from the code
        // itself, as W003 shows in every case.
        DetectWarning(m.get(), text);
        EXPECT_EQ(text,
                  QStringLiteral("При извършване на операцията, възникна следното предупреждение :\r\n"
                                 "код : W001\r\nописание : Първо\r\nизточник : s1\r\nНРН на е-документа : N1\r\n"
                                 "код : W002\r\nописание : ") +
                      second +
                      QStringLiteral("\r\nизточник : \r\nНРН на е-документа : \r\n"
                                     "код : W003\r\nописание : W003\r\nизточник : s3\r\nНРН на е-документа : \r\n"));
    }

    QString unchanged = QStringLiteral("old");
    auto plain = CodeListRequest({QStringLiteral("CL001")});
    DetectWarning(plain.get(), unchanged);
    // A message without warnings, or nullptr, leaves the text unchanged.
    DetectWarning(nullptr, unchanged);
    EXPECT_EQ(unchanged, QStringLiteral("old"));
}

TEST_F(MessageClassesTest, BadAnswersFailTheLoad)
{
    struct Case
    {
        // Holds one bad input, whether it is JSON, and the expected start of the error text.
        const char* name;
        QString text;
        bool json;
        const char* message; // expected start of the error text; null: any
    };
    // The inputs are an empty text, text that is no XML, a recipient that is no number, a value
    // element with children, and their JSON counterparts.
    const Case cases[] = {
        {"empty XML", QString(), false, "Xml for message is empty"},
        {"not XML", QStringLiteral("Service Unavailable"), false, nullptr},
        {"recipient is no number",
         QStringLiteral("<m:message xmlns:m=\"u\"><m:header><m:recipient value=\"four\"/></m:header></m:message>"),
         false, nullptr},
        {"a value holding elements",
         QStringLiteral("<m:message xmlns:m=\"u\"><m:header><m:messageType value=\"C001\"/></m:header><m:contents>"
                        "<m:updateDate value=\"x\"><m:y/></m:updateDate></m:contents></m:message>"),
         false, nullptr},
        {"empty JSON", QString(), true, "JSON for message is empty"},
        {"JSON array", QStringLiteral("[]"), true, "The input value is not a valid Object"},
        {"JSON recipient", QStringLiteral(R"({"header": {"recipient": "four"}})"), true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            if (c.json)
                TMavuMessage::BuildFromJSON(c.text, QStringLiteral("TMavuMessage_N"), QStringLiteral("C002"));
            else
                TMavuMessage::BuildFromXML(c.text, QStringLiteral("TMavuMessage_N"));
            ADD_FAILURE() << "no error";
        } catch (const EError& e) {
            // EError is caught as the common base, so each case only needs some error with a
            // message, checked by its start when one is given.
            if (c.message)
                EXPECT_TRUE(e.Message().startsWith(QLatin1String(c.message))) << e.what();
            else
                EXPECT_FALSE(e.Message().isEmpty());
        }
    }
}

TEST_F(MessageClassesTest, RequireContentsRefusesAnotherClass)
{
    // An answer of another type than the one asked for: the contents is read, but it is not the class the caller
    // needs, and asking for that class fails with an error instead of handing out nothing.
    const QString xml =
        QStringLiteral("<m:message xmlns:m=\"u\"><m:header><m:messageType value=\"C018\"/></m:header><m:contents>"
                       "<m:practiceNumber value=\"1622131234\"/><m:name value=\"АИПО\"/></m:contents></m:message>");
    auto m = TMavuMessage::BuildFromXML(xml, QStringLiteral("TMavuMessage_PracticeInfo"));
    // RequireContents answers a reference when the contents is of the asked class.
    EXPECT_EQ(m->RequireContents<TMavuContent_C018Res>().fName, QStringLiteral("АИПО"));
    // C002Res is asked for while C018Res is held, so it throws instead of answering a null
    // reference.
    EXPECT_THROW(m->RequireContents<TMavuContent_C002Res>(), EMessageError);

    m->SetContents(nullptr);
    // With no contents at all it throws too.
    EXPECT_THROW(m->RequireContents<TMavuContent_C018Res>(), EMessageError);
}

TEST_F(MessageClassesTest, ExchangeLogEntry)
{
    // MaskToken keeps the first eight characters and appends an ellipsis, so abcdefghijklmnop
    // becomes abcdefgh…; the entry is written to logs/I0xx.log in the app folder.
    WriteExchangeLog(QStringLiteral("https://h/v2/x"), MaskToken(QStringLiteral("abcdefghijklmnop")),
                     QStringLiteral("<body/>"), QStringLiteral("answer"));
    const QString log = QString::fromUtf8(ReadFileBytes(app.File(QStringLiteral("logs/I0xx.log"))));
    const QString hyphens = QStringLiteral("-------------------------------------------");
    // Anchored at both ends, so the file must hold exactly this entry: a time line in dd.MM.yyyy
    // hh:mm:ss form, then hyphen-separated blocks for URL, token, sent body and answer, each line
    // ending in CRLF.
    const QRegularExpression shape(
        QStringLiteral("^\\* time : \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d\\r\\n") +
        QRegularExpression::escape(hyphens +
                                   QStringLiteral("\r\n   URL : https://h/v2/x\r\n Token : abcdefgh…\r\n"
                                                  "  Send :\r\n<body/>\r\n") +
                                   hyphens + QStringLiteral("\r\nAnswer : \r\nanswer\r\n") + hyphens +
                                   QStringLiteral("\r\n\r\n")) +
        u'$');
    EXPECT_TRUE(shape.match(log).hasMatch()) << log.toStdString();
    // The hidden part of the token must not reach the log.
    EXPECT_FALSE(log.contains(QStringLiteral("ijklmnop")));

    EXPECT_EQ(MaskToken(QString()), QString());
    // A token shorter than the kept part is kept whole with the ellipsis, and an empty one stays
    // empty with none.
    EXPECT_EQ(MaskToken(QStringLiteral("short")), QStringLiteral("short…"));
}

TEST_F(MessageClassesTest, SaveToJSONKeepsTheEnvelope)
{
    auto m = CodeListRequest({QStringLiteral("NCL016")}, TMavuNS::ns_nHif_RestApi, QStringLiteral("PRE001"));
    m->SetApiVersion(QStringLiteral("v1.0.1"));
    // SaveToJSON writes the header, the API version and the warnings member along with the
    // contents.
    const QString json = m->SaveToJSON();
    // An empty type lets the header supply it, here PRE001.
    auto back = TMavuMessage::BuildFromJSON(json, QStringLiteral("TMavuMessage_N"), QString());
    EXPECT_EQ(back->MessageType(), QStringLiteral("PRE001"));
    // Recipient 5 and its name come back from the header, as CodeListRequest set them for a fund
    // kind.
    EXPECT_EQ(back->GetHeader()->fRecipient, 5);
    EXPECT_EQ(back->GetHeader()->fRecipientId, QStringLiteral("RHI"));
    EXPECT_TRUE(json.contains(QStringLiteral("\"apiVersion\": \"v1.0.1\""))) << json.toStdString();
    // "warnings": null leaves the answer without warnings, so no empty warning text is shown.
    EXPECT_TRUE(json.contains(QStringLiteral("\"warnings\": null")));
    EXPECT_EQ(back->GetWarnings(), nullptr);
}
