// The e-prescription message class and its contents: type table, URLs, golden requests, real-shaped answers and
// round trips of every contents class.

#include "MessageFixtures.h"
#include "TestClasses.h"
#include "common/Errors.h"
#include "erecipe/ERecipeContents.h"
#include "messages/ExchangeState.h"
#include "messages/MessageErrors.h"

#include <functional>

using namespace testsupport;

namespace {

// Reads a fixture from the erecipe test data folder. An empty read fails the test and names the
// file, but the empty bytes are still returned, so the caller's own checks then fail as well.
QByteArray ERecipeData(const QString& name)
{
    const QByteArray bytes = SourceFile(QStringLiteral("tests/data/erecipe/") + name);
    EXPECT_FALSE(bytes.isEmpty()) << "missing test data " << name.toStdString();
    return bytes;
}

// Builds a v3 request envelope of the given type around the contents, which the message takes over
// through the moved pointer. Only the sender varies; the other header values passed to
// BuildMessage are the same for every request built here.
std::unique_ptr<TMavuMessage_ERecipe> Request(const QString& type, std::unique_ptr<TObject> contents,
                                              const QString& sender = QStringLiteral("1"))
{
    auto m = std::make_unique<TMavuMessage_ERecipe>();
    // The version is set before BuildMessage, and the URLs and namespace checked below show it as
    // "v3".
    m->SetApiVersion(QStringLiteral("v3"));
    m->BuildMessage(type, sender, QStringLiteral("2300000012"), QStringLiteral("4"), std::move(contents));
    return m;
}

// Parses the text as an answer and names the message class by its registered name, so the tests
// inspect whichever contents class the header type selects.
std::unique_ptr<TMavuMessage> Answer(const QByteArray& xml)
{
    return TMavuMessage::BuildFromXML(QString::fromUtf8(xml), QStringLiteral("TMavuMessage_ERecipe"));
}

class ERecipeMessagesTest : public ::testing::Test
{
protected:
    // Runs before each test. The classes must be registered for BuildFromXML to find them by name.
    // False selects the endpoint set used by the plain URLs below, and the exchange kind is set to
    // the namespace the tests expect back.
    void SetUp() override
    {
        RegisterERecipeClasses();
        SetExchangeTestEnvironment(false);
        SetLastExchangeKind(TMavuNS::ns_Mavu);
    }
    // Lives for the whole test, so whatever it sets up stays in place while messages are built,
    // written and read.
    EndpointsApp app;
};

} // namespace

// Each row sets only the header type on a fresh message and checks what the message derives from
// it: its index in the type table, whether it is an error type, the contents class it creates and
// the URL. A request and its answer share a URL suffix; for example P001 and P002 both end in
// issue, and the error types end in a bare slash. "9999" gets index -1 and no URL. A lowercase,
// other-family or empty type gets -2, is not an error and still yields error contents.
TEST_F(ERecipeMessagesTest, TypeTableContentsAndUrls)
{
    struct Case
    {
        const char* type;
        const char* path;
        int index;
        bool isError;
        const char* contentsClass;
        const char* url;
    };
    const Case cases[] = {
        {"9999", "eprescription/doctor", -1, true, "TMavuContent_ErrorRes", ""},
        {"PBE099", "eprescription/doctor", 0, true, "TMavuContent_ErrorRes",
         "https://api.nhis.test.invalid/v3/eprescription/doctor/"},
        {"P001", "eprescription/doctor", 1, false, "TMavuContent_P001Req",
         "https://api.nhis.test.invalid/v3/eprescription/doctor/issue"},
        {"P002", "eprescription/doctor", 2, false, "TMavuContent_P002Res",
         "https://api.nhis.test.invalid/v3/eprescription/doctor/issue"},
        {"P007", "eprescription/doctor", 3, false, "TMavuContent_P007Req",
         "https://api.nhis.test.invalid/v3/eprescription/doctor/cancel"},
        {"P008", "eprescription/doctor", 4, false, "TMavuContent_P008Res",
         "https://api.nhis.test.invalid/v3/eprescription/doctor/cancel"},
        {"P013", "eprescription/pharmacy", 5, false, "TMavuContent_P013Req",
         "https://api.nhis.test.invalid/v3/eprescription/pharmacy/fetchdispense"},
        {"P014", "eprescription/pharmacy", 6, false, "TMavuContent_P014Res",
         "https://api.nhis.test.invalid/v3/eprescription/pharmacy/fetchdispense"},
        {"P099", "eprescription/doctor", 7, true, "TMavuContent_ErrorRes",
         "https://api.nhis.test.invalid/v3/eprescription/doctor/"},
        {"p001", "eprescription/doctor", -2, false, "TMavuContent_ErrorRes", ""},
        {"C001", "eprescription/doctor", -2, false, "TMavuContent_ErrorRes", ""},
        {"", "eprescription/doctor", -2, false, "TMavuContent_ErrorRes", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        TMavuMessage_ERecipe m;
        m.SetApiVersion(QStringLiteral("v3"));
        // The type is written straight into the header without BuildMessage, so every derived
        // value comes from the type alone.
        m.GetHeader()->fMessageType = QLatin1String(c.type);
        EXPECT_EQ(m.GetMessageTypeIndex(), c.index);
        EXPECT_EQ(m.MessageTypeIsError(), c.isError);
        // GetContentObject creates the contents for the current type, so comparing its class name
        // checks the type-to-class mapping.
        EXPECT_EQ(m.GetContentObject()->ClassType().Name(), std::string_view(c.contentsClass));
        EXPECT_EQ(m.GetMessageURL(QLatin1String(c.path), false), QLatin1String(c.url));
    }

    TMavuMessage_ERecipe m;
    m.SetApiVersion(QStringLiteral("v3"));
    m.GetHeader()->fMessageType = QStringLiteral("P001");
    // Passing true selects the other endpoint set, which adds a port and an api segment before the
    // version.
    EXPECT_EQ(m.GetMessageURL(QStringLiteral("eprescription/doctor"), true),
              QStringLiteral("https://ptest.nhis.test.invalid:8443/api/v3/eprescription/doctor/issue"));
    // The namespace info is signed, uses the prefix seen on every written element and carries the
    // version given to SetApiVersion.
    const TMavuNSInfo ns = m.GetMavuNS();
    EXPECT_TRUE(ns.Signed);
    EXPECT_EQ(ns.TypeNS, TMavuNS::ns_Mavu);
    EXPECT_EQ(ns.Prefix, QStringLiteral("mavu"));
    EXPECT_EQ(ns.Version, QStringLiteral("v3"));
}

// The revoke reason holds quotes and an ampersand, so the golden file also pins how they are
// escaped. P007 is sent with sender "2", and P013 with the default "1".
TEST_F(ERecipeMessagesTest, CancelAndCheckRequestsMatchTheGoldenFiles)
{
    auto cancel = std::make_unique<TMavuContent_P007Req>();
    cancel->fNrnPrescription = QStringLiteral("240310A0B1C2");
    cancel->fRevokeReason = QStringLiteral("Грешно предписано \"количество\" & доза");
    auto p007 = Request(QStringLiteral("P007"), std::move(cancel), QStringLiteral("2"));
    // PinHeader fixes the header's identifier and time, which would otherwise change on each
    // build, so the written bytes can match a file. The two pinned times use different zone
    // offsets, and the second has non-zero milliseconds.
    PinHeader(*p007, QStringLiteral("1B4E28BA-2FA1-11D2-883F-0016D3CCA427"),
              QStringLiteral("2024-03-11T16:05:00.000+02:00"));
    EXPECT_TRUE(SameText(p007->SaveToXML().toUtf8(), ERecipeData(QStringLiteral("p007_request.xml"))));

    auto check = std::make_unique<TMavuContent_P013Req>();
    check->fNrnPrescription = QStringLiteral("240310A0B1C2");
    auto p013 = Request(QStringLiteral("P013"), std::move(check));
    PinHeader(*p013, QStringLiteral("6FA459EA-EE8A-3CA4-894E-DB77E160355E"),
              QStringLiteral("2024-03-12T08:00:00.500-05:30"));
    EXPECT_TRUE(SameText(p013->SaveToXML().toUtf8(), ERecipeData(QStringLiteral("p013_request.xml"))));
}

TEST_F(ERecipeMessagesTest, IssueAnswerWithThreeWarningsInOrder)
{
    auto m = Answer(ERecipeData(QStringLiteral("p002_warnings.xml")));
    EXPECT_EQ(m->ClassType().Name(), std::string_view("TMavuMessage_ERecipe"));
    // The sentinel value shows that DetectError leaves the string as it was when the answer holds
    // no error.
    QString error = QStringLiteral("untouched");
    EXPECT_FALSE(DetectError(m.get(), error));
    EXPECT_EQ(error, QStringLiteral("untouched"));

    // RequireContents hands back the contents as the named class and throws EMessageError when
    // they are of another class, as the error-answer test shows.
    const TMavuContent_P002Res& p002 = m->RequireContents<TMavuContent_P002Res>();
    EXPECT_EQ(p002.fNrnPrescription, QStringLiteral("240310A0B1C2"));
    EXPECT_EQ(p002.fLrn, QStringLiteral("Z230000001265EDA1B000001A000ABCDEF1"));
    EXPECT_EQ(p002.fStatus, QStringLiteral("1"));

    ASSERT_NE(m->GetWarnings(), nullptr);
    // The three warnings are kept in the order the file lists them, each with its own fields.
    ASSERT_EQ(m->GetWarnings()->Count(), 3);
    const char* codes[] = {"W001", "W002", "W003"};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m->GetWarnings()->GetWarning(i)->fCode, QLatin1String(codes[i]));
    EXPECT_EQ(m->GetWarnings()->GetWarning(0)->fNrnTarget, QStringLiteral("240310A0B1C2"));
    EXPECT_EQ(m->GetWarnings()->GetWarning(1)->fSource, QStringLiteral("prescription"));

    QString warning;
    // DetectWarning writes one heading line, then a code and description block per warning, with
    // every line ending in CR LF. Three "код : " markers confirm one block per warning.
    DetectWarning(m.get(), warning);
    EXPECT_TRUE(warning.startsWith(QStringLiteral("При извършване на операцията, възникна следното предупреждение :\r\n"
                                                  "код : W001\r\nописание : Пациентът няма здравно осигуряване\r\n")));
    EXPECT_EQ(warning.count(QStringLiteral("код : ")), 3);
}

TEST_F(ERecipeMessagesTest, DispensingAnswerWithTwoResults)
{
    // XML 1.1, a header element in capitals, an element with both a value attribute and text, no line breaks.
    auto m = Answer(ERecipeData(QStringLiteral("p014_answer.xml")));
    // The recipient is an integer field parsed from attribute text, while sender and sender id
    // stay text.
    EXPECT_EQ(m->GetHeader()->fSender, QStringLiteral("4"));
    EXPECT_EQ(m->GetHeader()->fSenderId, QStringLiteral("NHIS"));
    EXPECT_EQ(m->GetHeader()->fRecipient, 1);
    // An answer without warnings leaves the warnings list null, not empty.
    EXPECT_EQ(m->GetWarnings(), nullptr);

    const TMavuContent_P014Res& p014 = m->RequireContents<TMavuContent_P014Res>();
    // The found number is kept as text and is not tied to the count of results, so both are
    // checked.
    EXPECT_EQ(p014.fFoundNumber, QStringLiteral("2"));
    ASSERT_EQ(p014.fResults->Count(), 2);

    const TResult& first = *p014.fResults->GetResult(0);
    EXPECT_EQ(first.fPrescription->fNrnPrescription, QStringLiteral("240310A0B1C2"));
    EXPECT_EQ(first.fPrescription->fStatus, QStringLiteral("3"));
    EXPECT_EQ(first.fPrescription->fIsFulfilled, QStringLiteral("true"));
    ASSERT_EQ(first.fDispense->Count(), 2);
    const TDispense& dispense = *first.fDispense->GetDispense(0);
    EXPECT_EQ(dispense.fNrnDispense, QStringLiteral("240312D00001"));
    ASSERT_EQ(dispense.fGroup->Count(), 1);
    // Each dispense group item holds one medication with nested verification and substitution
    // objects.
    const TDispenseMedication& med = *dispense.fGroup->Item(0)->fMedication;
    EXPECT_EQ(med.fMedicationCode, QStringLiteral("4711"));
    EXPECT_EQ(med.fVerification->fGtin, QStringLiteral("03800000000017"));
    EXPECT_EQ(med.fSubstitution->fWasSubstituted, QStringLiteral("false"));
    EXPECT_EQ(med.fPaidByPatient, QStringLiteral("3.20"));
    ASSERT_EQ(med.fDosageInstruction->Count(), 1);
    const TDosageInstruction& d = *med.fDosageInstruction->GetDosageInstruction(0);
    // The dose is read as a double, and the when and offset lists keep their values in order. A
    // route that never arrived stays -1.
    EXPECT_EQ(d.fDoseQuantityValue, 0.5);
    EXPECT_EQ(d.fWhen->Values(), (QList<qint32>{10, 20}));
    EXPECT_EQ(d.fOffset->Values(), (QList<qint32>{30}));
    EXPECT_EQ(d.fRoute, -1);
    EXPECT_EQ(dispense.fReceiver->fName->fFamily, QStringLiteral("Иванов"));
    EXPECT_EQ(first.fDispense->GetDispense(1)->fNrnDispense, QStringLiteral("240313D00002"));

    const TResult& second = *p014.fResults->GetResult(1);
    EXPECT_EQ(second.fPrescription->fNrnPrescription, QStringLiteral("240311X9Y8Z7"));
    EXPECT_EQ(second.fPrescription->fStatus, QStringLiteral("5"));
    EXPECT_EQ(second.fPrescription->fStatusReason, QStringLiteral("Изтекъл срок"));
    // A result without dispensing still has a dispense list, just an empty one, so Count can be
    // called on it.
    EXPECT_EQ(second.fDispense->Count(), 0);
}

TEST_F(ERecipeMessagesTest, ErrorAnswerWithTwoErrors)
{
    auto m = Answer(ERecipeData(QStringLiteral("error_answer.xml")));
    EXPECT_TRUE(m->MessageTypeIsError());
    // The error contents hold both errors from the answer.
    EXPECT_EQ(m->RequireContents<TMavuContent_ErrorRes>().fError->Count(), 2);
    // Asking for the contents as another class throws instead of returning an object of the wrong
    // type.
    EXPECT_THROW(m->RequireContents<TMavuContent_P002Res>(), EMessageError);
    QString error;
    ASSERT_TRUE(DetectError(m.get(), error));
    // Each error contributes four CR LF-ended lines: type, reason, a text chosen for its code, and
    // the faulty attribute.
    EXPECT_EQ(error, QStringLiteral("По време на извършване на операцията, възникна следната грешка :\r\n"
                                    "type : SIM402\r\nreason : Invalid signature: the message is not signed\r\n"
                                    "error : Невалиден подпис\r\nfaulty Attribute : message\r\n"
                                    "type : E0042\r\nreason : Missing value: prescription/lrn\r\n"
                                    // No text for the code at hand: the answer's own code and reason stand in.
                                    "error : E0042: Missing value: prescription/lrn\r\n"
                                    "faulty Attribute : prescription/lrn\r\n"));
}

TEST_F(ERecipeMessagesTest, UnexpectedAnswersAreRecognisable)
{
    // Contents before the header: the class is chosen for an empty type, an error answer contents.
    auto early = Answer("<m:message xmlns:m=\"u\"><m:contents><m:nrnPrescription value=\"N\"/></m:contents>"
                        "<m:header><m:messageType value=\"P002\"/></m:header></m:message>");
    // ContentsAs gives a typed pointer, or null when the contents are of another class.
    EXPECT_NE(early->ContentsAs<TMavuContent_ErrorRes>(), nullptr);
    EXPECT_THROW(early->RequireContents<TMavuContent_P002Res>(), EMessageError);

    // An answer whose header names a type of another family: no error type, and not the contents asked for.
    auto other = Answer("<m:message xmlns:m=\"u\"><m:header><m:messageType value=\"C002\"/></m:header>"
                        "<m:contents><m:nrnPrescription value=\"N\"/></m:contents></m:message>");
    // A type missing from this table gives index -2, which DetectError does not treat as an error.
    EXPECT_EQ(other->GetMessageTypeIndex(), -2);
    QString error;
    EXPECT_FALSE(DetectError(other.get(), error));
    EXPECT_THROW(other->RequireContents<TMavuContent_P002Res>(), EMessageError);

    // A value that does not fit its property fails the load.
    EXPECT_THROW(Answer("<m:message xmlns:m=\"u\"><m:header><m:messageType value=\"P002\"/>"
                        "<m:recipient value=\"1.5\"/></m:header></m:message>"),
                 EConvertError);
    // The same holds deep in the tree: a frequency that is not a number fails the load of a
    // dispensing answer.
    EXPECT_THROW(Answer("<m:message xmlns:m=\"u\"><m:header><m:messageType value=\"P014\"/></m:header>"
                        "<m:contents><m:results><m:dispense><m:group><m:medication><m:dosageInstruction>"
                        "<m:frequency value=\"often\"/></m:dosageInstruction></m:medication></m:group></m:dispense>"
                        "</m:results></m:contents></m:message>"),
                 EConvertError);
    // A value element that carries a child element is rejected with EMessageError rather than a
    // conversion error.
    EXPECT_THROW(Answer("<m:message xmlns:m=\"u\"><m:header><m:messageType value=\"P002\"/></m:header>"
                        "<m:contents><m:status value=\"1\"><m:code/></m:status></m:contents></m:message>"),
                 EMessageError);
}

// Each case builds contents of one class and wraps them in a request whose type selects that
// class. It then writes the request, reads it back as an answer, and checks the class and the
// bytes.
TEST_F(ERecipeMessagesTest, EveryContentsClassRoundTrips)
{
    struct Case
    {
        const char* type;
        // This is a factory rather than a ready object, because the message takes ownership of the
        // contents it wraps.
        std::function<std::unique_ptr<TObject>()> make;
        // One element the written XML must contain, which shows the case's own values were
        // written.
        const char* someElement;
    };
    const Case cases[] = {
        {"P002",
         [] {
             auto c = std::make_unique<TMavuContent_P002Res>();
             c->fNrnPrescription = QStringLiteral("240310A0B1C2");
             c->fLrn = QStringLiteral("Z1");
             c->fStatus = QStringLiteral("1");
             return c;
         },
         "<mavu:lrn value=\"Z1\"/>"},
        {"P008",
         [] {
             auto c = std::make_unique<TMavuContent_P008Res>();
             c->fNrnPrescription = QStringLiteral("240310A0B1C2");
             c->fStatus = QStringLiteral("4");
             return c;
         },
         "<mavu:status value=\"4\"/>"},
        {"P007",
         [] {
             auto c = std::make_unique<TMavuContent_P007Req>();
             c->fNrnPrescription = QStringLiteral("N");
             c->fRevokeReason = QStringLiteral("ред 1\r\nред 2");
             // CR and LF inside an attribute are written as character references. Literal ones
             // would be read back as spaces under XML attribute normalisation, and the round trip
             // would change the text.
             return c;
         },
         "<mavu:revokeReason value=\"ред 1&#xD;&#xA;ред 2\"/>"},
        {"P013",
         [] {
             auto c = std::make_unique<TMavuContent_P013Req>();
             c->fNrnPrescription = QStringLiteral("N");
             return c;
         },
         "<mavu:nrnPrescription value=\"N\"/>"},
        {"P099",
         [] {
             auto c = std::make_unique<TMavuContent_ErrorRes>();
             // AddItem appends a new error item. Each of the two items has only one field set, so
             // empty fields must also survive the round trip.
             c->fError->AddItem()->fType = QStringLiteral("E1");
             c->fError->AddItem()->fReason = QStringLiteral("second");
             return c;
         },
         "<mavu:reason value=\"second\"/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto m = Request(QLatin1String(c.type), c.make());
        const QString xml = m->SaveToXML();
        EXPECT_TRUE(xml.contains(QString::fromUtf8(c.someElement))) << xml.toStdString();
        auto back = Answer(xml.toUtf8());
        EXPECT_EQ(back->GetContents()->ClassType().Name(), m->GetContents()->ClassType().Name());
        // Writing the read-back message again must reproduce the first output exactly.
        EXPECT_TRUE(SameText(back->SaveToXML().toUtf8(), xml.toUtf8()));
    }

    // Answers read from the national system write back what they were read from (in our own layout).
    for (const char* file : {"p002_warnings.xml", "p014_answer.xml", "error_answer.xml"}) {
        SCOPED_TRACE(file);
        auto first = Answer(ERecipeData(QLatin1String(file)));
        // The comparison is against the first write, not the file, because a file from outside may
        // be laid out differently from what is written here.
        const QByteArray written = first->SaveToXML().toUtf8();
        auto second = Answer(written);
        EXPECT_TRUE(SameText(second->SaveToXML().toUtf8(), written));
    }
    // A medication's effective dose period is created when its element arrives, and only then.
    auto p001 = Answer("<m:message xmlns:m=\"u\"><m:header><m:messageType value=\"P001\"/></m:header><m:contents>"
                       "<m:prescription><m:group><m:medication><m:sequenceId value=\"1\"/></m:medication>"
                       "<m:medication><m:effectiveDosePeriod><m:start value=\"2024-03-10\"/></m:effectiveDosePeriod>"
                       "</m:medication></m:group></m:prescription></m:contents></m:message>");
    const TMedications& meds =
        *p001->RequireContents<TMavuContent_P001Req>().fPrescription->fGroup->GetGroup(0)->fMedications;
    ASSERT_EQ(meds.Count(), 2);
    // The first medication had no period element, so its pointer stays null; the second got one
    // when its element was read.
    EXPECT_EQ(meds.GetMedication(0)->fEffectiveDosePeriod, nullptr);
    ASSERT_NE(meds.GetMedication(1)->fEffectiveDosePeriod, nullptr);
    EXPECT_EQ(meds.GetMedication(1)->fEffectiveDosePeriod->fStart, QStringLiteral("2024-03-10"));
    // The partly filled request still writes, reads back and writes the same bytes.
    EXPECT_TRUE(SameText(Answer(p001->SaveToXML().toUtf8())->SaveToXML().toUtf8(), p001->SaveToXML().toUtf8()));

    auto p014 = Answer(ERecipeData(QStringLiteral("p014_answer.xml")));
    const QString written = p014->SaveToXML();
    // Values that were read are written back: the second when value and the status reason of the
    // second result. No route element appears, because no route was read.
    EXPECT_TRUE(written.contains(QStringLiteral("<mavu:when value=\"20\"/>")));
    EXPECT_TRUE(written.contains(QStringLiteral("<mavu:statusReason value=\"Изтекъл срок\"/>")));
    EXPECT_FALSE(written.contains(QStringLiteral("<mavu:route")));
}
