/*
 * Checks TJsonSerializer against the test message classes. The static ToJSON and ToJsonValue write
 * an object as indented text or as an nlohmann::json value. FromJSON and the Deserialize methods
 * fill an existing object or create one from a class, and IsJSON and FormatJSON inspect raw text.
 * Member keys come from field names, collections are written as {"count", "objects"} wrappers, and
 * reading also accepts plain arrays and single objects. Numbers are read as the text they were
 * written with; malformed, non-object or too deeply nested input ends in EMessageError, and
 * unconvertible values raise EConvertError.
 */
#include "messages/JsonSerializer.h"

#include "TestClasses.h"
#include "messages/DosageInstruction.h"
#include "messages/MessageErrors.h"
#include "messages/XmlReader.h"
#include "messages/XmlWriter.h"

#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>

namespace {

// Builds one list with one entry holding one meta pair. Each AddItem appends a new item to the
// collection owned by its parent and returns it for filling, and the result must write exactly as
// c002_contents.json.
std::unique_ptr<TTestC002> MakeCodeList()
{
    auto c = std::make_unique<TTestC002>();
    TTestNomenclature* n = c->fNomenclature->AddItem();
    n->fNomenclatureId = QStringLiteral("CL035");
    TTestEntry* e = n->fEntry->AddItem();
    e->fKey = QStringLiteral("245");
    e->fDescription = QStringLiteral("Таблетка");
    TTestMeta* m = e->fMeta->AddItem();
    m->fName = QStringLiteral("plural");
    m->fValue = QStringLiteral("Таблетки");
    return c;
}

TEST(JsonSerializerTest, WritesFieldsAndCollectionsAsGolden)
{
    const auto c = MakeCodeList();
    const QByteArray expected = ReadTestData(QStringLiteral("c002_contents.json"));
    // The golden file is trimmed so whitespace around its text, such as a final newline, is not
    // part of the comparison.
    EXPECT_TRUE(SameText(TJsonSerializer::ToJSON(c.get()).toUtf8(), expected.trimmed()));
}

TEST(JsonSerializerTest, KeysFollowFieldNamesAndKinds)
{
    TTestGroup g;
    // One item is enough to make the collection appear. Its key is the field name without the f
    // prefix and with a lower-case first letter, and it stays plural.
    g.fMedications->AddItem()->fSequenceId = QStringLiteral("1");
    const QString json = TJsonSerializer::ToJSON(&g);
    EXPECT_TRUE(json.contains(QLatin1String("\"medications\": {")));
    EXPECT_FALSE(json.contains(QLatin1String("\"medication\":")));

    TTestKinds k;
    k.fFlag = true;
    k.fKind = TMavuNS::ns_nHif;
    k.fRatio = 0.5;
    k.fNumber = -1;
    k.fNames->Add(QStringLiteral("a"));
    k.fCodes->Add(4);
    k.fTag->SetValue(QStringLiteral("A"));
    k.fTag->SetAttribute(QStringLiteral("x"), QStringLiteral("1"));
    // ToJsonValue gives the document as a json value, so each member can be checked on its own
    // instead of by searching the text.
    const auto j = TJsonSerializer::ToJsonValue(&k);
    EXPECT_EQ(j.at("flag"), true);
    // An enum is written as a string holding its enumerator name.
    EXPECT_EQ(j.at("kind"), "ns_nHif");
    EXPECT_EQ(j.at("ratio"), 0.5);
    EXPECT_EQ(j.at("number"), -1); // JSON writes every field; only XML omits
    // Plain lists use the same {"count", "objects"} wrapper as object collections, with strings or
    // numbers as the objects.
    EXPECT_EQ(j.at("names").dump(), R"({"count":1,"objects":["a"]})");
    EXPECT_EQ(j.at("codes").dump(), R"({"count":1,"objects":[4]})");
    // A value with attributes writes its value plus an attributes list whose objects are
    // name=value texts, here x=1.
    EXPECT_EQ(j.at("tag").dump(), R"({"value":"A","attributes":{"count":1,"objects":["x=1"]}})");
    // A child object that was never created is written as null rather than left out.
    EXPECT_TRUE(j.at("child").is_null());

    TTestMessage m;
    EXPECT_EQ(TJsonSerializer::ToJsonValue(&m).at("apiVersion"), "v1");
}

TEST(JsonSerializerTest, RoundTripGivesTheSameText)
{
    const auto original = MakeGoldenRequest();
    // Reading creates the warnings collection when it meets the member, so the original carries one too.
    original->fWarnings = std::make_unique<TMavuWarnings>();
    original->fWarnings->AddItem()->fCode = QStringLiteral("W1");
    const QString first = TJsonSerializer::ToJSON(original.get());
    TTestMessage copy;
    TJsonSerializer serializer(&copy);
    // Deserialize fills the given object and answers its address.
    ASSERT_EQ(serializer.Deserialize(first, &copy), &copy);
    // Writing the read copy must give the first text again, so every member that is read must land
    // where writing takes it from.
    EXPECT_TRUE(SameText(TJsonSerializer::ToJSON(&copy).toUtf8(), first.toUtf8()));

    TTestKinds k;
    k.fFlag = true;
    k.fKind = TMavuNS::ns_nHif_RestApiXml;
    k.fBig = -5;
    k.fRatio = 0.1;
    k.fLines->Add(QStringLiteral("line"));
    k.fChild = std::make_unique<TTestVarious>();
    k.fChild->fAge = QStringLiteral("3");
    const QString kinds = TJsonSerializer::ToJSON(&k);
    TTestKinds back;
    // Reading does not create a missing child object, as SimpleValuesAndSkippedMembers shows. The
    // target therefore needs one before FromJSON for the two texts to match.
    back.fChild = std::make_unique<TTestVarious>();
    TJsonSerializer::FromJSON(kinds, &back);
    EXPECT_TRUE(SameText(TJsonSerializer::ToJSON(&back).toUtf8(), kinds.toUtf8()));
}

TEST(JsonSerializerTest, ReadsFundAnswerShapes)
{
    struct Case
    {
        const char* what;
        const char* json;
    };
    // One list with two entries, as arrays, as our own {"objects": [...]} form and mixed.
    const std::vector<Case> cases = {
        {"arrays", R"({"nomenclature": [{"nomenclatureId": "NCL016", "entry": [
                        {"key": "1", "description": "перорално", "ATC Code": "A01", "Priority": 2, "active": true},
                        {"KEY": 2, "Description": "venozno"}]}]})"},
        {"objects form", R"({"nomenclature": {"count": 1, "useClassItems": true, "objects": [
                        {"nomenclatureId": "NCL016", "entry": {"count": 2, "objects": [
                          {"key": "1", "description": "перорално", "ATC Code": "A01", "Priority": 2, "active": true},
                          {"key": "2", "description": "venozno"}]}}]}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TTestC002 list;
        ASSERT_NE(TJsonSerializer::FromJSON(QString::fromUtf8(c.json), &list), nullptr);
        ASSERT_EQ(list.fNomenclature->Count(), 1);
        const TTestNomenclature& n = *list.fNomenclature->Item(0);
        EXPECT_EQ(n.fNomenclatureId, u"NCL016");
        ASSERT_EQ(n.fEntry->Count(), 2);
        const TTestEntry& first = *n.fEntry->Item(0);
        EXPECT_EQ(first.fDescription, u"перорално");
        ASSERT_EQ(first.fMeta->Count(), 3); // unknown members land in meta, through its setters
        // The member name "ATC Code" is stored as ATC_Code, because the meta setters replace the
        // blank.
        EXPECT_EQ(first.fMeta->Item(0)->fName, u"ATC_Code");
        EXPECT_EQ(first.fMeta->Item(0)->fValue, u"A01");
        // The number 2 and the literal true are stored as their texts.
        EXPECT_EQ(first.fMeta->Item(1)->fValue, u"2");
        EXPECT_EQ(first.fMeta->Item(2)->fValue, u"true");
        // In the first case this entry was written with KEY and Description in other letter cases
        // and with 2 as a number; the members still match and the number is kept as text.
        EXPECT_EQ(n.fEntry->Item(1)->fKey, u"2");
        EXPECT_EQ(n.fEntry->Item(1)->fDescription, u"venozno");
    }

    // A single object stands for a one-entry list.
    TTestC002 single;
    // Without a wrapper or an array, the object is read as the only item of the collection.
    TJsonSerializer::FromJSON(QStringLiteral(R"({"nomenclature": {"nomenclatureId": "NCL017"}})"), &single);
    ASSERT_EQ(single.fNomenclature->Count(), 1);
    EXPECT_EQ(single.fNomenclature->Item(0)->fNomenclatureId, u"NCL017");
}

TEST(JsonSerializerTest, SimpleValuesAndSkippedMembers)
{
    TTestKinds k;
    k.fText = QStringLiteral("kept");
    // One text covers each property kind: a string into an integer, an integer beyond 32 bits, a
    // capitalised boolean text, an enum name, an unknown member, a nested object with no target, a
    // bare array and a wrapper holding a non-number.
    TJsonSerializer::FromJSON(QStringLiteral(R"({"TEXT": "", "number": "12", "big": 9000000000, "ratio": 1.5,
        "flag": "True", "kind": "ns_nHif", "unknown": {"x": 1}, "child": {"age": 1},
        "names": ["a", "b"], "codes": {"count": 2, "objects": [1, "x"]}, "tag": {"value": "A"}})"),
                              &k);
    EXPECT_EQ(k.fText, u"kept"); // an empty text sets nothing
    // The string "12" is converted into the integer property.
    EXPECT_EQ(k.fNumber, 12);
    EXPECT_EQ(k.fBig, 9000000000LL);
    EXPECT_EQ(k.fRatio, 1.5);
    // The text True is accepted for a boolean, so the comparison ignores letter case.
    EXPECT_TRUE(k.fFlag);
    EXPECT_EQ(k.fKind, TMavuNS::ns_nHif);
    EXPECT_EQ(k.fChild, nullptr); // null object: skipped
    EXPECT_EQ(k.fNames->Strings(), QStringList({QStringLiteral("a"), QStringLiteral("b")}));
    // Within an integer list, a text that is no integer (here x) becomes 0 instead of failing,
    // unlike the scalar case at the end of this test.
    EXPECT_EQ(k.fCodes->Values(), QList<qint32>({1, 0}));
    EXPECT_EQ(k.fTag->Value(), u"A");

    TTestKinds shaped;
    // Objects and arrays given for scalar properties, and a null for the boolean, are all passed
    // over without an error.
    TJsonSerializer::FromJSON(QStringLiteral(R"({"number": {"a": 1}, "text": [1], "flag": null})"), &shaped);
    EXPECT_EQ(shaped.fNumber, 0); // an object or array has no text: nothing is set
    EXPECT_TRUE(shaped.fText.isEmpty());

    TTestKinds bad;
    // A text that is no number, put into an integer property, raises EConvertError instead of
    // being passed over.
    EXPECT_THROW(TJsonSerializer::FromJSON(QStringLiteral(R"({"number": "abc"})"), &bad), EConvertError);
}

// A dose of 1000000 IU travels as 1000000 in both forms, never in exponent form, and reads back to the same value.
TEST(JsonSerializerTest, FloatsAreWrittenAsPlainDecimals)
{
    struct Case
    {
        double dose;
        const char* text;
    };
    // Each dose comes with the exact digits both writers must produce. 1e-7 must be spelt out in
    // full, and 0.1 + 0.2 keeps the seventeen digits that give the same double back.
    const Case cases[] = {
        {0.5, "0.5"},
        {2, "2"},
        {0.25, "0.25"},
        {100000, "100000"},
        {1000000, "1000000"},
        {0.0001, "0.0001"},
        {12.75, "12.75"},
        {0, "0"},
        {-2.5, "-2.5"},
        {1e-7, "0.0000001"},
        {0.1 + 0.2, "0.30000000000000004"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TDosageInstruction d;
        d.fDoseQuantityValue = c.dose;

        const QByteArray xml = SaveObjectToXML(d, TXmlDocumentOptions());
        // The XML writer puts the number into the value attribute of an empty element.
        EXPECT_TRUE(xml.contains(QByteArray("<doseQuantityValue value=\"") + c.text + "\"/>")) << xml.toStdString();
        TDosageInstruction fromXml;
        LoadObjectFromXML(QByteArrayView(xml), fromXml);
        // Exact equality: the written digits must read back to the very same double, not to a
        // close one.
        EXPECT_EQ(fromXml.fDoseQuantityValue, c.dose);

        const QString json = TJsonSerializer::ToJSON(&d);
        // The comma after the number shows that the dose is a bare JSON number and is not the last
        // member.
        EXPECT_TRUE(json.contains(QStringLiteral("\"doseQuantityValue\": %1,").arg(QLatin1String(c.text))))
            << json.toStdString();
        EXPECT_TRUE(TJsonSerializer::IsJSON(json));
        TDosageInstruction fromJson;
        TJsonSerializer::FromJSON(json, &fromJson);
        EXPECT_EQ(fromJson.fDoseQuantityValue, c.dose);
    }

    // No decimal form: JSON has null for it, XML writes nothing as for any absent value.
    TDosageInstruction nan;
    nan.fDoseQuantityValue = std::numeric_limits<double>::quiet_NaN();
    // XML leaves the element out entirely, while JSON keeps the member with null.
    EXPECT_FALSE(SaveObjectToXML(nan, TXmlDocumentOptions()).contains("doseQuantityValue"));
    EXPECT_TRUE(TJsonSerializer::ToJSON(&nan).contains(QLatin1String("\"doseQuantityValue\": null,")));
}

// A number of a fund list is a code or an amount: its text is taken as written, in every digit.
TEST(JsonSerializerTest, NumbersAreReadAsWritten)
{
    // Each number is given as it would be written in an answer; the trailing comments say what a
    // conversion to double or to an integer type would lose.
    const char* numbers[] = {
        "12.50",
        "1.10",
        "100000.0",
        "1E3",
        "1e-7",
        "2.5E+2",
        "-0.50",
        "-42",
        "0",
        "7",
        "9007199254740993",                  // beyond 2^53: a double would answer ...992
        "-9223372036854775808",              // the smallest 64-bit integer
        "18446744073709551615",              // the largest unsigned one
        "123456789012345678901234567890",    // beyond every integer type
        "0.30000000000000000000000000000001" // more digits than a double holds
    };
    for (const char* n : numbers) {
        SCOPED_TRACE(n);
        // Each %1 is placed unquoted, so key, description and the meta value receive JSON numbers
        // although they are text fields. price is a member the entry does not know.
        const QString text = QStringLiteral(R"({"nomenclature": [{"nomenclatureId": "NCL017", "entry": [
            {"key": %1, "description": %1, "price": %1, "meta": [{"name": "limit", "value": %1}]}]}]})")
                                 .arg(QLatin1String(n));
        TTestC002 list;
        ASSERT_NE(TJsonSerializer::FromJSON(text, &list), nullptr);
        const TTestEntry& e = *list.fNomenclature->Item(0)->fEntry->Item(0);
        // The text is kept as written: 12.50 stays 12.50 and 1E3 stays 1E3, with no reformatting.
        EXPECT_EQ(e.fKey, QLatin1String(n));
        EXPECT_EQ(e.fDescription, QLatin1String(n));
        // There are two meta items. price, an unknown member, is added first because it comes
        // before the meta array in the object, and the limit item from that array follows it.
        ASSERT_EQ(e.fMeta->Count(), 2);
        EXPECT_EQ(e.fMeta->Item(0)->fName, u"price");
        EXPECT_EQ(e.fMeta->Item(0)->fValue, QLatin1String(n));
        EXPECT_EQ(e.fMeta->Item(1)->fName, u"limit");
        EXPECT_EQ(e.fMeta->Item(1)->fValue, QLatin1String(n));

        // Written back as texts, and the indented form of the answer keeps every number as it came.
        const QString written = TJsonSerializer::ToJSON(&list);
        EXPECT_TRUE(TJsonSerializer::IsJSON(written));
        // When written back, the key is a quoted string holding the same digits.
        EXPECT_TRUE(written.contains(QStringLiteral("\"key\": \"%1\"").arg(QLatin1String(n))));
        const QString formatted = TJsonSerializer::FormatJSON(text);
        EXPECT_TRUE(TJsonSerializer::IsJSON(formatted));
        // FormatJSON copies each number token as it came. The comma and newline follow because
        // meta comes after price.
        EXPECT_TRUE(formatted.contains(QStringLiteral("\"price\": %1,\n").arg(QLatin1String(n))))
            << formatted.toStdString();
    }

    // Numbers into numeric properties and lists: as written when the text fits the kind.
    TTestKinds k;
    // Into typed properties, a number is taken when its text fits the kind: -7 for an int, an
    // integer beyond 2^53 for the 64-bit field, 1E3 for the double, and 1.10 kept as text.
    TJsonSerializer::FromJSON(QStringLiteral(R"({"number": -7, "big": 9007199254740993, "ratio": 1E3, "text": 1.10,
        "names": [12.50, -0.0], "codes": [3, 2.0, 4]})"),
                              &k);
    EXPECT_EQ(k.fNumber, -7);
    // The value is read from the text, not through a double, which would give ...992.
    EXPECT_EQ(k.fBig, 9007199254740993LL);
    EXPECT_EQ(k.fRatio, 1000.0);
    EXPECT_EQ(k.fText, u"1.10");
    EXPECT_EQ(k.fNames->Strings(), QStringList({QStringLiteral("12.50"), QStringLiteral("-0.0")}));
    EXPECT_EQ(k.fCodes->Values(), QList<qint32>({3, 0, 4})); // "2.0" is no integer text
}

TEST(JsonSerializerTest, PreparePropertyRunsBeforeEachMember)
{
    TTestMessage m;
    // The serializer is built on m, so m is asked to prepare each member before it is read.
    // Because the header is read first, contents can then be made the class its message type calls
    // for.
    TJsonSerializer serializer(&m);
    serializer.Deserialize(QStringLiteral(R"({"header": {"messageType": "P002"},
        "contents": {"nrnPrescription": "240310000001"}, "warnings": [{"code": "W1"}, {"code": "W2"}]})"),
                           &m);
    auto* answer = dynamic_cast<TTestAnswer*>(m.fContents.get());
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->fNrnPrescription, u"240310000001");
    // The warnings collection did not exist before reading, and the array still filled it with
    // both items.
    ASSERT_NE(m.fWarnings, nullptr);
    EXPECT_EQ(m.fWarnings->Count(), 2);
}

TEST(JsonSerializerTest, DeserializeAnswersNullOrFails)
{
    // Empty, blank or null input is not an error; FromJSON answers nullptr.
    for (const char* text : {"", "   ", "null", " \r\n null \t"}) {
        TTestKinds k;
        EXPECT_EQ(TJsonSerializer::FromJSON(QString::fromUtf8(text), &k), nullptr) << text;
    }
    // A top-level value other than an object, a syntax error, trailing text and XML all give the
    // same EMessageError text.
    for (const char* text : {"[]", "5", "\"s\"", "{bad", "{\"a\":1} trailing", "<xml/>"}) {
        TTestKinds k;
        try {
            TJsonSerializer::FromJSON(QString::fromUtf8(text), &k);
            ADD_FAILURE() << "no error for " << text;
        } catch (const EMessageError& e) {
            EXPECT_EQ(e.Message(), u"The input value is not a valid Object") << text;
        }
    }
    // Invalid UTF-8 in bytes read from a file.
    TTestKinds k;
    // The bytes inside the string are not valid UTF-8, and DeserializeUtf8 fails on them instead
    // of reading on.
    EXPECT_THROW(TJsonSerializer().DeserializeUtf8(QByteArrayView("{\"text\": \"\xc3\x28\"}"), &k), EMessageError);
}

TEST(JsonSerializerTest, DeepNestingFailsCleanly)
{
    // Builds 100000 nested {"node": objects closed by as many braces.
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "{\"node\":";
    deep += "null";
    deep += std::string(100000, '}');
    TTestNode n;
    // The root's child exists so that reading has a target to descend into.
    n.fNode = std::make_unique<TTestNode>();
    // Both reading and FormatJSON refuse this depth with EMessageError.
    EXPECT_THROW(TJsonSerializer().DeserializeUtf8(QByteArrayView(deep.data(), qsizetype(deep.size())), &n),
                 EMessageError);
    EXPECT_THROW(TJsonSerializer::FormatJSON(QString::fromStdString(deep)), EMessageError);
    // IsJSON still answers true, because the text is valid JSON syntax.
    EXPECT_TRUE(TJsonSerializer::IsJSON(QString::fromStdString(deep)));
}

TEST(JsonSerializerTest, CreatesTheClassByItsVirtualConstructor)
{
    // Given a class instead of an object, Deserialize creates the object through that class and
    // hands it back in a smart pointer.
    const auto o = TJsonSerializer().Deserialize(QStringLiteral(R"({"age": "7"})"), TTestVarious::StaticClass());
    auto* v = dynamic_cast<TTestVarious*>(o.get());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->fAge, u"7");
    // A null document creates nothing.
    EXPECT_EQ(TJsonSerializer().Deserialize(QStringLiteral("null"), TTestVarious::StaticClass()), nullptr);
}

TEST(JsonSerializerTest, IsJsonAndFormatJson)
{
    struct Case
    {
        const char* text;
        bool json;
    };
    // IsJSON accepts any JSON value, including arrays, scalars and null. It rejects empty text,
    // unfinished objects, XML and single-quoted names.
    for (const Case& c :
         {Case{"{}", true}, Case{"[1,2]", true}, Case{"5", true}, Case{"\"s\"", true}, Case{"null", true},
          Case{"", false}, Case{"{", false}, Case{"<a/>", false}, Case{"{'a':1}", false}})
        EXPECT_EQ(TJsonSerializer::IsJSON(QString::fromUtf8(c.text)), c.json) << c.text;

    // FormatJSON keeps member order (b before a) and indents by two spaces per level.
    EXPECT_EQ(TJsonSerializer::FormatJSON(QStringLiteral("{\"b\":1,\"a\":[true]}")),
              QStringLiteral("{\n  \"b\": 1,\n  \"a\": [\n    true\n  ]\n}"));
    // Unlike IsJSON, FormatJSON requires an object at the top and throws for an array.
    EXPECT_THROW(TJsonSerializer::FormatJSON(QStringLiteral("[1]")), EMessageError);
}

} // namespace
