/*
 * Tests saving reflected objects to XML and loading them back. The writer tests compare against a
 * golden file, against exact documents or against expected and forbidden fragments, covering
 * omission of unset values, escaping, formatting and namespace prefixes. The reader tests load
 * golden and hand-written documents and check the fields: case-insensitive names, matching that
 * ignores prefixes, creation of missing value objects, contents read before the header, and
 * encodings. The bad-input tests require every load to throw EError with a message containing a
 * given fragment.
 */
#include "TestClasses.h"
#include "messages/MessageErrors.h"
#include "messages/XmlReader.h"
#include "messages/XmlWriter.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

// Formatted output puts each element on its own line with two-blank indentation and CRLF, while
// unformatted output only breaks after the declaration and the root (see DocumentShapes).
QByteArray Plain(const TObject& o, bool formatted = true)
{
    TXmlDocumentOptions options;
    options.formatted = formatted;
    return SaveObjectToXML(o, options);
}

// ---------------------------------------------------------------- writing

TEST(XmlWriterTest, RequestEnvelopeMatchesGoldenFile)
{
    // The P001 envelope supplies the namespace and prefix settings, and SameText compares the
    // result with the stored file.
    const auto m = MakeGoldenRequest();
    const QByteArray expected = ReadTestData(QStringLiteral("p001_request.xml"));
    EXPECT_TRUE(SameText(SaveObjectToXML(*m, TestEnvelope(QStringLiteral("P001"))), expected));
}

TEST(XmlWriterTest, SimpleValuesOmissionAndText)
{
    struct Case
    {
        const char* what;
        std::function<void(TTestKinds&)> set;
        std::vector<const char*> present;
        std::vector<const char*> absent;
    };
    // The cases show the omission rules: -1 marks an unset integer, float or string, and so does a
    // single blank, while 0, two blanks and list entries are always written. Each case starts from
    // a fresh TTestKinds, so the "absent" checks for lists, child and tag depend on its defaults
    // being empty, null or an empty value.
    const std::vector<Case> cases = {
        {"-1 is absent", [](TTestKinds& k) { k.fNumber = -1; }, {}, {"<number"}},
        {"0 is written", [](TTestKinds& k) { k.fNumber = 0; }, {"  <number value=\"0\"/>\r\n"}, {}},
        {"one blank is absent", [](TTestKinds& k) { k.fText = QStringLiteral(" "); }, {}, {"<text"}},
        {"text -1 is absent", [](TTestKinds& k) { k.fText = QStringLiteral("-1"); }, {}, {"<text"}},
        {"two blanks are written", [](TTestKinds& k) { k.fText = QStringLiteral("  "); }, {"<text value=\"  \"/>"}, {}},
        {"64-bit", [](TTestKinds& k) { k.fBig = 1234567890123LL; }, {"<big value=\"1234567890123\"/>"}, {}},
        {"float 0.25", [](TTestKinds& k) { k.fRatio = 0.25; }, {"<ratio value=\"0.25\"/>"}, {}},
        {"float 2", [](TTestKinds& k) { k.fRatio = 2.0; }, {"<ratio value=\"2\"/>"}, {}},
        {"float -1 is absent", [](TTestKinds& k) { k.fRatio = -1.0; }, {}, {"<ratio"}},
        {"false", [](TTestKinds& k) { k.fFlag = false; }, {"<flag value=\"false\"/>"}, {}},
        {"true", [](TTestKinds& k) { k.fFlag = true; }, {"<flag value=\"true\"/>"}, {}},
        {"enumeration lower-cased",
         [](TTestKinds& k) { k.fKind = TMavuNS::ns_nHif_RestApi; },
         {"<kind value=\"ns_nhif_restapi\"/>"},
         {}},
        {"string list entries, no omission",
         [](TTestKinds& k) {
             // List entries are written one element each, with no omission, so the empty and "-1"
             // strings both appear.
             k.fNames->Add(QStringLiteral("a"));
             k.fNames->Add(QString());
             k.fNames->Add(QStringLiteral("-1"));
         },
         {"  <names value=\"a\"/>\r\n  <names value=\"\"/>\r\n  <names value=\"-1\"/>\r\n"},
         {}},
        {"integer list entries, no omission",
         [](TTestKinds& k) {
             // In an integer list, -1 is written too, unlike the single "number" property.
             k.fCodes->Add(-1);
             k.fCodes->Add(7);
         },
         {"  <codes value=\"-1\"/>\r\n  <codes value=\"7\"/>\r\n"},
         {}},
        {"empty lists write nothing", [](TTestKinds&) {}, {}, {"<names", "<codes", "<lines"}},
        {"text lines joined with blanks",
         [](TTestKinds& k) {
             // Lines are joined with one blank and trimmed at the ends: " a" and "b " give "a b";
             // a lone "  " trims to empty and the element is left out.
             k.fLines->Add(QStringLiteral(" a"));
             k.fLines->Add(QStringLiteral("b "));
         },
         {"<lines value=\"a b\"/>"},
         {}},
        {"blank text lines are absent", [](TTestKinds& k) { k.fLines->Add(QStringLiteral("  ")); }, {}, {"<lines"}},
        {"null object is absent", [](TTestKinds&) {}, {}, {"<child"}},
        {"empty object is an empty element",
         [](TTestKinds& k) { k.fChild = std::make_unique<TTestVarious>(); },
         {"  <child/>\r\n"},
         {}},
        {"value with text and attributes",
         [](TTestKinds& k) {
             // Attributes come out in the order they were set, and the value text becomes element
             // content.
             k.fTag->SetValue(QStringLiteral("A"));
             k.fTag->SetAttribute(QStringLiteral("x"), QStringLiteral("1"));
             k.fTag->SetAttribute(QStringLiteral("y"), QStringLiteral("2"));
         },
         {"  <tag x=\"1\" y=\"2\">A</tag>\r\n"},
         {}},
        {"value without text or attributes", [](TTestKinds&) {}, {"  <tag/>\r\n"}, {}},
        {"value attributes keep their order",
         [](TTestKinds& k) { k.fTag->AddAttributes(QStringLiteral("value=2081\r\nnhifCode=01")); },
         {"  <tag value=\"2081\" nhifCode=\"01\"/>\r\n"},
         {}},
        {"escaping in text and attributes",
         [](TTestKinds& k) {
             // Escaping depends on where text lands. In attributes, quotes and the tab are
             // escaped; in content the quote stays, CR becomes "&#xD;" and LF stays, so the CRLF
             // survives a parser's line-end normalisation.
             k.fText = QStringLiteral("a<b>&\"c\"\td");
             k.fTag->SetValue(QStringLiteral("1 < 2 & \"q\"\r\n"));
         },
         {"<text value=\"a&lt;b&gt;&amp;&quot;c&quot;&#x9;d\"/>", "<tag>1 &lt; 2 &amp; \"q\"&#xD;\n</tag>"},
         {}},
        {"characters XML cannot carry are left out",
         [](TTestKinds& k) {
             // The literal is split so that "\x01b" is not read as one hex escape; U+0001 is not
             // allowed in XML 1.0 and is expected to be dropped, not escaped.
             k.fText = QStringLiteral("a\x01"
                                      "b");
         },
         {"<text value=\"ab\"/>"},
         {}},
    };
    for (const Case& c : cases) {
        TTestKinds k;
        c.set(k);
        // Failure messages carry the case name and the whole document, because a fragment check
        // alone does not show what was written.
        const QByteArray xml = Plain(k);
        for (const char* p : c.present)
            EXPECT_TRUE(xml.contains(p)) << c.what << "\n" << xml.toStdString();
        for (const char* a : c.absent)
            EXPECT_FALSE(xml.contains(a)) << c.what << "\n" << xml.toStdString();
    }
}

TEST(XmlWriterTest, DocumentShapes)
{
    TTestVarious empty;
    // An object with nothing to write still gives a self-closing root, followed by CRLF.
    EXPECT_EQ(Plain(empty), QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<message/>\r\n"));

    TTestVarious v;
    v.fAge = QStringLiteral("24");
    EXPECT_EQ(Plain(v), QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<message>\r\n"
                                   "  <age value=\"24\"/>\r\n</message>\r\n"));
    EXPECT_EQ(Plain(v, false), QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<message>"
                                          "<age value=\"24\"/></message>\r\n"));

    // Without a namespace no prefix and no declarations appear anywhere.
    const auto m = MakeGoldenRequest();
    // With false, the envelope carries no namespace, so neither the "mavu" prefix nor any xmlns
    // declaration may appear.
    const QByteArray bare = SaveObjectToXML(*m, TestEnvelope(QStringLiteral("P001"), false));
    EXPECT_TRUE(bare.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<message>\r\n  <header>\r\n"));
    EXPECT_FALSE(bare.contains("mavu"));
    EXPECT_FALSE(bare.contains("xmlns"));
}

TEST(XmlWriterTest, FundXmlKindDeclaresOnlyItsOwnPrefix)
{
    // Here the envelope is given both a national and a fund namespace URI, but the document is
    // expected to declare only the fund one under the "nhif" prefix and put that prefix on every
    // element.
    TMavuNSInfo ns;
    ns.Prefix = QStringLiteral("nhif");
    ns.TypeNS = TMavuNS::ns_nHif;
    TTestVarious v;
    v.fAge = QStringLiteral("1");
    const QByteArray xml = SaveObjectToXML(v, EnvelopeOptions(ns, true, true, QStringLiteral("urn:national"),
                                                              QStringLiteral("urn:fund"), QStringLiteral("C001")));
    EXPECT_EQ(xml, QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                              "<nhif:message xmlns:nhif=\"urn:fund\">\r\n  <nhif:age value=\"1\"/>\r\n"
                              "</nhif:message>\r\n"));
}

TEST(XmlWriterTest, InvalidAttributeNameFailsTheWrite)
{
    TTestKinds k;
    // "bad name=1" yields the attribute name "bad name", which contains a blank and is not an XML
    // name, so the save must throw rather than produce a document.
    k.fTag->AddAttributes(QStringLiteral("bad name=1"));
    EXPECT_THROW(Plain(k), EMessageError);
}

// ---------------------------------------------------------------- reading

TEST(XmlReaderTest, GoldenRequestRoundTripsByteForByte)
{
    // Loading and then saving must reproduce the golden bytes exactly. Along the way the test
    // checks Cyrillic text containing markup characters, CRLF inside text, an integer list holding
    // -1, and value attributes read back as name=value lines.
    const QByteArray golden = ReadTestData(QStringLiteral("p001_request.xml"));
    TTestMessage m;
    // The message is also passed as the third argument, through which it can inspect the document
    // while it loads (see InspectDocumentSeesTheText).
    LoadObjectFromXML(QByteArrayView(golden), m, &m);
    auto* request = dynamic_cast<TTestRequest*>(m.fContents.get());
    ASSERT_NE(request, nullptr);
    const TTestMedications& meds = *request->fPrescription->fGroup->Item(0)->fMedications;
    ASSERT_EQ(meds.Count(), 2);
    EXPECT_EQ(meds.Item(0)->fNote, QStringLiteral("Аналгин 500 mg & вода \"Девин\" <студена>"));
    const TTestDosage& d2 = *meds.Item(1)->fDosageInstruction->Item(0);
    EXPECT_TRUE(d2.fAsNeeded);
    EXPECT_EQ(d2.fRoute, 0);
    EXPECT_EQ(d2.fText, QStringLiteral("ред 1\r\nред 2"));
    EXPECT_EQ(meds.Item(0)->fDosageInstruction->Item(0)->fOffset->Values(), QList<qint32>({0, -1}));
    EXPECT_EQ(request->fRequester->fQualification->Attributes().Lines(),
              QStringList({QStringLiteral("value=2081"), QStringLiteral("nhifCode=01")}));
    // The envelope is rebuilt from the message type read from the header, so a wrong header would
    // also break the byte comparison.
    EXPECT_TRUE(SameText(SaveObjectToXML(m, TestEnvelope(m.fHeader->fMessageType)), golden));
}

TEST(XmlReaderTest, RealShapedAnswer)
{
    const QByteArray xml = ReadTestData(QStringLiteral("p002_answer.xml"));
    TTestMessage m;
    LoadObjectFromXML(QByteArrayView(xml), m, &m);
    // Checks that the message's inspection ran exactly once for this load.
    EXPECT_EQ(m.fInspected, 1);
    const TMavuHeader& h = *m.fHeader;
    EXPECT_EQ(h.fSender, QStringLiteral("4"));      // SENDER in capitals
    EXPECT_EQ(h.fSenderId, QStringLiteral("NHIS")); // text content
    EXPECT_EQ(h.fRecipient, 1);                     // attribute wins over text
    EXPECT_EQ(h.fMessageType, QStringLiteral("P002"));
    auto* answer = dynamic_cast<TTestAnswer*>(m.fContents.get());
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->fNrnPrescription, QStringLiteral("240310000001"));
    EXPECT_EQ(answer->fLrn, QStringLiteral("9c1f7a52-3b1e-4d0b-a5a4-1d2a3b4c5d6e"));
    ASSERT_NE(m.fWarnings, nullptr);
    ASSERT_EQ(m.fWarnings->Count(), 3);
    EXPECT_EQ(m.fWarnings->GetWarning(0)->fCode, QStringLiteral("W1"));
    EXPECT_EQ(m.fWarnings->GetWarning(0)->fDescription, QStringLiteral("първо"));
    EXPECT_EQ(m.fWarnings->GetWarning(1)->fSource, QStringLiteral("src"));
    EXPECT_EQ(m.fWarnings->GetWarning(2)->fNrnTarget, QStringLiteral("240310000001"));
}

TEST(XmlReaderTest, ContentsBeforeHeaderGetTheClassOfAnEmptyType)
{
    // Contents arrive before the header, so the message type is still empty when the contents
    // object is chosen; the expected class is the error result, and the header is still filled in
    // afterwards.
    const QByteArray xml = "<m:message xmlns:m=\"urn:x\"><m:contents><m:error><m:type value=\"E1\"/></m:error>"
                           "</m:contents><m:header><m:messageType value=\"P002\"/></m:header></m:message>";
    TTestMessage m;
    LoadObjectFromXML(QByteArrayView(xml), m, &m);
    auto* error = dynamic_cast<TMavuContent_ErrorRes*>(m.fContents.get());
    ASSERT_NE(error, nullptr);
    ASSERT_EQ(error->fError->Count(), 1);
    EXPECT_EQ(error->fError->GetError(0)->fType, QStringLiteral("E1"));
    EXPECT_EQ(m.fHeader->fMessageType, QStringLiteral("P002"));
}

TEST(XmlReaderTest, CodeListAnswerWithNestedCollections)
{
    // Nesting runs nomenclature to entry to meta; the second entry has no meta elements, yet its
    // meta collection must exist with a count of zero.
    const QByteArray xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "<nhis:message xmlns:nhis=\"urn:x\"><nhis:header><nhis:messageType value=\"C002\"/></nhis:header>"
        "<nhis:contents><nhis:nomenclature><nhis:nomenclatureId value=\"CL035\"/>"
        "<nhis:entry><nhis:key value=\"1\"/><nhis:description value=\"Капсула\"/>"
        "<nhis:meta><nhis:name value=\" dose form \"/><nhis:value value=\"caps\"/></nhis:meta>"
        "<nhis:meta><nhis:name value=\"plural\"/><nhis:value value=\"Капсули\"/></nhis:meta></nhis:entry>"
        "<nhis:entry><nhis:key value=\"2\"/></nhis:entry>"
        "</nhis:nomenclature></nhis:contents></nhis:message>";
    TTestMessage m;
    LoadObjectFromXML(QByteArrayView(xml), m, &m);
    auto* c002 = dynamic_cast<TTestC002*>(m.fContents.get());
    ASSERT_NE(c002, nullptr);
    ASSERT_EQ(c002->fNomenclature->Count(), 1);
    const TTestEntries& entries = *c002->fNomenclature->Item(0)->fEntry;
    ASSERT_EQ(entries.Count(), 2);
    const TTestMetas& meta = *entries.Item(0)->fMeta;
    ASSERT_EQ(meta.Count(), 2);
    EXPECT_EQ(meta.Item(0)->fName, u"dose_form"); // read through the property's setter
    EXPECT_EQ(meta.Item(1)->fValue, u"Капсули");
    EXPECT_EQ(entries.Item(1)->fKey, u"2");
    EXPECT_EQ(entries.Item(1)->fMeta->Count(), 0);
}

TEST(XmlReaderTest, ElementForms)
{
    struct Case
    {
        const char* what;
        const char* body;
        std::function<void(const TTestKinds&)> check;
    };
    // Reading rules, one per case: the value attribute beats text content; CDATA and entities are
    // decoded; names ignore case and prefix; an unknown element is skipped with everything inside
    // it; numbers are trimmed; a bad integer list entry ("x") becomes 0 instead of failing, unlike
    // the single number in the bad-input test; and a child element for a null object property is
    // skipped, leaving it null.
    const std::vector<Case> cases = {
        {"value attribute", "<text value=\"1\"/>", [](const TTestKinds& k) { EXPECT_EQ(k.fText, u"1"); }},
        {"text content", "<text>1</text>", [](const TTestKinds& k) { EXPECT_EQ(k.fText, u"1"); }},
        {"attribute before text", "<text value=\"1\">2</text>", [](const TTestKinds& k) { EXPECT_EQ(k.fText, u"1"); }},
        {"CDATA text", "<text><![CDATA[<a&b>]]></text>", [](const TTestKinds& k) { EXPECT_EQ(k.fText, u"<a&b>"); }},
        {"entities in attributes", "<text value=\"a&amp;b&lt;&#1046;\"/>",
         [](const TTestKinds& k) { EXPECT_EQ(k.fText, u"a&b<Ж"); }},
        {"case-insensitive names", "<TEXT value=\"x\"/><Number value=\"5\"/>",
         [](const TTestKinds& k) {
             EXPECT_EQ(k.fText, u"x");
             EXPECT_EQ(k.fNumber, 5);
         }},
        {"prefixes ignored", "<a:text xmlns:a=\"urn:a\" value=\"p\"/>",
         [](const TTestKinds& k) { EXPECT_EQ(k.fText, u"p"); }},
        {"unknown subtree skipped", "<unknown><text value=\"no\"/><number value=\"9\"/></unknown><text value=\"yes\"/>",
         [](const TTestKinds& k) {
             EXPECT_EQ(k.fText, u"yes");
             EXPECT_EQ(k.fNumber, 0);
         }},
        {"enumerations by identifier, any case", "<flag value=\"TRUE\"/><kind value=\"ns_nhif_restapixml\"/>",
         [](const TTestKinds& k) {
             EXPECT_TRUE(k.fFlag);
             EXPECT_EQ(k.fKind, TMavuNS::ns_nHif_RestApiXml);
         }},
        {"numbers", "<number value=\" -7 \"/><big value=\"9000000000\"/><ratio value=\"0.25\"/>",
         [](const TTestKinds& k) {
             EXPECT_EQ(k.fNumber, -7);
             EXPECT_EQ(k.fBig, 9000000000LL);
             EXPECT_EQ(k.fRatio, 0.25);
         }},
        {"lists append in order", "<names value=\"a\"/><names>b</names><codes value=\"3\"/><codes value=\"x\"/>",
         [](const TTestKinds& k) {
             EXPECT_EQ(k.fNames->Strings(), QStringList({QStringLiteral("a"), QStringLiteral("b")}));
             EXPECT_EQ(k.fCodes->Values(), QList<qint32>({3, 0}));
         }},
        {"value element", "<tag x=\"1\" y=\"2\">A</tag>",
         [](const TTestKinds& k) {
             EXPECT_EQ(k.fTag->Value(), u"A");
             EXPECT_EQ(k.fTag->Attributes().Lines(), QStringList({QStringLiteral("x=1"), QStringLiteral("y=2")}));
         }},
        {"null child skipped", "<child><age value=\"3\"/></child>",
         [](const TTestKinds& k) { EXPECT_EQ(k.fChild, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TTestKinds k;
        // Each body is wrapped in a message root, so its elements are read as properties of k.
        const QByteArray xml = QByteArray("<message>") + c.body + "</message>";
        // ASSERT_NO_THROW stops the whole test at the first case that throws, before its check
        // runs.
        ASSERT_NO_THROW(LoadObjectFromXML(QByteArrayView(xml), k));
        c.check(k);
    }
}

TEST(XmlReaderTest, ValueElementRoundTripsAndIsCreatedWhenMissing)
{
    TTestKinds k;
    // With tag reset to null the reader must create the value object, unlike the null child in
    // ElementForms, and the result must write back the same element.
    k.fTag.reset();
    const QByteArray xml = "<message><tag x=\"1\" y=\"2\">A</tag></message>";
    LoadObjectFromXML(QByteArrayView(xml), k);
    ASSERT_NE(k.fTag, nullptr);
    EXPECT_TRUE(Plain(k).contains("  <tag x=\"1\" y=\"2\">A</tag>\r\n"));
}

TEST(XmlReaderTest, MissingValueIsCreatedOfTheDeclaredClass)
{
    TTestValueHolder holder;
    // The holder starts without a qualification; loading creates one of the declared class, and
    // the value attribute becomes one of its attributes.
    const QByteArray xml = "<message><qualification value=\"2081\"/></message>";
    LoadObjectFromXML(QByteArrayView(xml), holder);
    ASSERT_NE(holder.fQualification, nullptr);
    EXPECT_EQ(&holder.fQualification->ClassType(), &TTestQualification::StaticClass());
    EXPECT_EQ(holder.fQualification->Attribute(QStringLiteral("value")), u"2081");

    // An object of another class is refused without a leak and the property keeps what it had.
    TTestQualification* kept = holder.fQualification.get();
    holder.ClassType().FindProperty("qualification")->setObject(holder, new TTestVarious);
    EXPECT_EQ(holder.fQualification.get(), kept);
}

TEST(XmlReaderTest, VersionOneOneIsReadAsOneZero)
{
    // A document declaring version 1.1 is accepted and its content read as usual.
    const QByteArray xml = "<?xml version=\"1.1\" encoding=\"UTF-8\"?><message><text value=\"v\"/></message>";
    TTestKinds k;
    LoadObjectFromXML(QByteArrayView(xml), k);
    EXPECT_EQ(k.fText, u"v");
}

TEST(XmlReaderTest, DecodedTextIgnoresTheDeclaredEncoding)
{
    // A QString is already decoded, so the windows-1251 named in the declaration must not be
    // applied again.
    const QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>"
                                       "<message><text value=\"Пловдив\"/></message>");
    TTestKinds k;
    LoadObjectFromXML(xml, k);
    EXPECT_EQ(k.fText, u"Пловдив");

    // Raw bytes follow the declaration.
    QByteArray raw("<?xml version=\"1.0\" encoding=\"windows-1251\"?><message><text value=\"\xcf\xeb\"/></message>");
    TTestKinds r;
    // The byte overload decodes using the declared encoding, so two single-byte characters become
    // two letters.
    LoadObjectFromXML(QByteArrayView(raw), r);
    EXPECT_EQ(r.fText, u"Пл");
}

TEST(XmlReaderTest, InspectDocumentSeesTheText)
{
    // The document has only a challenge element inside contents and no header; the test expects
    // the inspecting object to have seen it.
    const QByteArray xml = "<nhis:message xmlns:nhis=\"urn:x\"><nhis:contents><nhis:challenge value=\"abc\"/>"
                           "</nhis:contents></nhis:message>";
    TTestMessage m;
    LoadObjectFromXML(QByteArrayView(xml), m, &m);
    EXPECT_TRUE(m.fSawChallenge);
}

// ---------------------------------------------------------------- bad input

struct BadCase
{
    const char* what;
    QByteArray xml;
    const char* messagePart;
};

TEST(XmlReaderTest, BadInputFailsTheLoadWithAnError)
{
    // 100,000 nested unknown elements with no message root must be refused with the read error, so
    // depth is limited even for subtrees that are only skipped.
    QByteArray deep;
    deep.reserve(100000 * 20);
    for (int i = 0; i < 100000; ++i)
        deep += "<node>";
    for (int i = 0; i < 100000; ++i)
        deep += "</node>";
    // A 50 MiB attribute value must also be refused as unreadable, so attribute size is bounded.
    QByteArray hugeAttribute = "<message><text value=\"";
    hugeAttribute.append(50 * 1024 * 1024, 'a');
    hugeAttribute += "\"/></message>";

    // The fragments separate the kinds of failure. "cannot be read" covers malformed, mis-encoded
    // or oversized input; "document type" covers any DOCTYPE, with internal entities or an
    // external reference; and a value that will not convert names its property. 4294967296 is
    // 2^32, beyond qint32, and "0,5" shows that only a dot is accepted as the decimal separator.
    const std::vector<BadCase> cases = {
        {"empty", QByteArray(), "Xml for message is empty"},
        {"blank", "   ", "cannot be read"},
        {"not XML", "this is not xml", "cannot be read"},
        {"JSON", "{\"a\":1}", "cannot be read"},
        {"unterminated", "<message><text value=\"1\"/>", "cannot be read"},
        {"mismatched", "<message></other>", "cannot be read"},
        {"invalid UTF-8", "<message><text value=\"\xc3\x28\"/></message>", "cannot be read"},
        {"undeclared entity", "<message><text value=\"&boom;\"/></message>", "cannot be read"},
        {"entity declarations", "<!DOCTYPE m [<!ENTITY a \"aaaa\">]><message><text value=\"&a;\"/></message>",
         "document type"},
        {"external entity", "<!DOCTYPE m SYSTEM \"file:///etc/passwd\"><message/>", "document type"},
        {"value that does not fit", "<message><number value=\"abc\"/></message>", "number"},
        {"32-bit overflow", "<message><number value=\"4294967296\"/></message>", "number"},
        {"decimal comma", "<message><ratio value=\"0,5\"/></message>", "ratio"},
        {"unknown enumeration", "<message><flag value=\"maybe\"/></message>", "flag"},
        {"element inside a simple value", "<message><text value=\"1\"><b/></text></message>", "cannot contain"},
        {"element inside a list entry", "<message><codes value=\"1\"><b/></codes></message>", "cannot contain"},
        {"element inside a value element", "<message><tag><b/></tag></message>", "cannot contain"},
        {"100,000 nested levels", deep, "cannot be read"},
        {"50 MB attribute", hugeAttribute, "cannot be read"},
    };
    // Any EError counts as the expected failure, but a load that returns normally records "no
    // error".
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.what);
        TTestKinds k;
        try {
            LoadObjectFromXML(QByteArrayView(c.xml), k);
            ADD_FAILURE() << "no error";
        } catch (const EError& e) {
            EXPECT_TRUE(e.Message().contains(QLatin1String(c.messagePart))) << e.Message().toStdString();
        }
    }
}

TEST(XmlReaderTest, DeepNestingOfMappedObjectsFailsCleanly)
{
    // Every level matches a property, so the reader really descends.
    QByteArray deep = "<message>";
    for (int i = 0; i < 100000; ++i)
        deep += "<node>";
    for (int i = 0; i < 100000; ++i)
        deep += "</node>";
    deep += "</message>";
    // Only the first node is created ahead of time; descending 100,000 mapped levels must end in
    // EMessageError instead of running without limit.
    TTestNode root;
    root.fNode = std::make_unique<TTestNode>();
    EXPECT_THROW(LoadObjectFromXML(QByteArrayView(deep), root), EMessageError);

    // The same shape at one level loads normally, so the depth limit does not reject ordinary
    // nesting.
    QByteArray shallow = "<message><node><name value=\"a\"/></node></message>";
    TTestNode ok;
    ok.fNode = std::make_unique<TTestNode>();
    LoadObjectFromXML(QByteArrayView(shallow), ok);
    EXPECT_EQ(ok.fNode->fName, u"a");
}

} // namespace
