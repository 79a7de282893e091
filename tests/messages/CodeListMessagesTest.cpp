// The code-list wire classes: every contents class survives write -> read -> write unchanged in XML and JSON, the
// trimming and quotation rules of entries and attributes, and the medicine import rows.

#include "MessageFixtures.h"
#include "TestClasses.h"
#include "messages/ClassRegistry.h"
#include "messages/CodeListRows.h"
#include "messages/JsonSerializer.h"
#include "messages/MessageRegistry.h"
#include "messages/NomenclatureMessages.h"

#include <functional>

using namespace testsupport;

namespace {

// The round-trip test looks for the second id, CL026, so both ids of the list must be written.
std::unique_ptr<TObject> C001()
{
    auto c = std::make_unique<TMavuContent_C001Req>();
    c->fNomenclatureId->Add(QStringLiteral("CL009"));
    c->fNomenclatureId->Add(QStringLiteral("CL026"));
    c->fUpdateDate = QStringLiteral("2024-03-01");
    return c;
}

// In both lists the second entry has only a key, so entries with no description or meta must
// round-trip as well as full ones.
std::unique_ptr<TObject> C002()
{
    auto c = std::make_unique<TMavuContent_C002Res>();
    for (const char* id : {"CL001", "CL002"}) {
        TNomenclature* n = c->fNomenclature->AddItem();
        n->fNomenclatureId = QLatin1String(id);
        TEntry* e = n->fEntry->AddItem();
        e->fKey = QStringLiteral("1");
        e->SetDescription(QStringLiteral("Мъж"));
        TMetaData* m = e->fMeta->AddItem();
        m->SetName(QStringLiteral("plural"));
        m->SetValue(QStringLiteral("Мъже"));
        n->fEntry->AddItem()->fKey = QStringLiteral("2");
    }
    return c;
}

// Lots are numbered L-1 and L-2; the test looks for L-2, which proves the second item of the list
// was written.
std::unique_ptr<TObject> C004()
{
    auto c = std::make_unique<TMavuContent_C004Res>();
    for (int i = 1; i <= 2; ++i) {
        TVaccineLot* lot = c->fVaccineLot->AddItem();
        lot->fVaccineCode = QStringLiteral("V%1").arg(i);
        lot->fLotNumber = QStringLiteral("L-%1").arg(i);
        lot->fExpirationDate = QStringLiteral("2025-12-31");
        lot->fDosesInContainer = QStringLiteral("10");
    }
    return c;
}

std::unique_ptr<TObject> C013()
{
    auto c = std::make_unique<TMavuContent_C013Req>();
    c->fPmi = QStringLiteral("2300000012");
    c->fPmiDeputy = QStringLiteral("2300000029");
    c->fQualification = QStringLiteral("1051");
    c->fRole = QStringLiteral("1");
    c->fPracticeNumber = QStringLiteral("1622131234");
    TPeriodEx* p = c->fPeriod->AddItem();
    p->fStartDate = QStringLiteral("2024-04-01");
    p->fEndDate = QStringLiteral("2024-04-14");
    // The flag is kept as the string "true", so the XML attribute reads exactly value="true".
    p->fInclude = QStringLiteral("true");
    return c;
}

std::unique_ptr<TObject> C015()
{
    auto c = std::make_unique<TMavuContent_C015Req>();
    c->fPmi = QStringLiteral("2300000012");
    c->fFromDate = QStringLiteral("2024-01-01");
    c->fToDate = QStringLiteral("2024-12-31");
    return c;
}

std::unique_ptr<TObject> C016()
{
    auto c = std::make_unique<TMavuContent_C016Res>();
    // Both deputy lists are filled the same way through their shared type, so deputizedBy and
    // deputizing each get one deputy with one period.
    for (TDeputizes* list : {c->fDeputizedBy.get(), c->fDeputizing.get()}) {
        TDeputize* d = list->AddItem();
        d->fPmi = QStringLiteral("2300000029");
        d->fQualification = QStringLiteral("1051");
        d->fRole = QStringLiteral("1");
        d->fPracticeNumber = QStringLiteral("1622131234");
        TPeriod* p = d->fPeriod->AddItem();
        p->fStartDate = QStringLiteral("2024-04-01");
        p->fEndDate = QStringLiteral("2024-04-14");
    }
    return c;
}

std::unique_ptr<TObject> C017()
{
    auto c = std::make_unique<TMavuContent_C017Req>();
    c->fPracticeNumber = QStringLiteral("1622131234");
    return c;
}

std::unique_ptr<TObject> C018()
{
    auto c = std::make_unique<TMavuContent_C018Res>();
    c->fPracticeNumber = QStringLiteral("1622131234");
    // The name contains double quotes, which must survive escaping on write and unescaping on read
    // for the second save to equal the first.
    c->fName = QStringLiteral("АИПО \"Здраве\" ЕООД");
    TWard* w = c->fWard->AddItem();
    w->fWard = QStringLiteral("01");
    w->fName = QStringLiteral("Вътрешно");
    w->fCanHospitalize = QStringLiteral("false");
    w->fCompetenceLevel = QStringLiteral("2");
    w->fQualification = QStringLiteral("1051");
    // The test looks for A2, so both beds of the string list must be written.
    w->fBeds->Add(QStringLiteral("A1"));
    w->fBeds->Add(QStringLiteral("A2"));
    return c;
}

// This contents is used under the type code C099 in the round-trip table.
std::unique_ptr<TObject> Error()
{
    auto c = std::make_unique<TMavuContent_ErrorRes>();
    TMavuError* e = c->fError->AddItem();
    e->fType = QStringLiteral("C0001");
    e->fReason = QStringLiteral("unknown list");
    e->fDescription = QStringLiteral("Непозната номенклатура");
    e->fFaultyAttribute = QStringLiteral("nomenclatureId");
    return c;
}

// One row of the round-trip table: the type code handed to BuildMessage, a factory for its
// contents and an XML fragment the first save must contain.
struct RoundTripCase
{
    const char* type;
    std::function<std::unique_ptr<TObject>()> make;
    const char* someElement; // proves the contents was written at all
};

class CodeListMessagesTest : public ::testing::Test
{
protected:
    // Constructed before each test and destroyed after it, so every test runs with its own
    // EndpointsApp.
    EndpointsApp app;
};

} // namespace

TEST_F(CodeListMessagesTest, EveryContentsClassRoundTrips)
{
    // C003 and C014 have no fields, so the only proof of their contents is the self-closing
    // <mavu:contents/>.
    const RoundTripCase cases[] = {
        {"C001", C001, "<mavu:nomenclatureId value=\"CL026\"/>"},
        {"C002", C002, "<mavu:value value=\"Мъже\"/>"},
        {"C003", [] { return std::make_unique<TMavuContent_C003Req>(); }, "<mavu:contents/>"},
        {"C004", C004, "<mavu:lotNumber value=\"L-2\"/>"},
        {"C013", C013, "<mavu:include value=\"true\"/>"},
        {"C014", [] { return std::make_unique<TMavuContent_C014Res>(); }, "<mavu:contents/>"},
        {"C015", C015, "<mavu:toDate value=\"2024-12-31\"/>"},
        {"C016", C016, "<mavu:deputizing>"},
        {"C017", C017, "<mavu:practiceNumber value=\"1622131234\"/>"},
        {"C018", C018, "<mavu:beds value=\"A2\"/>"},
        {"C099", Error, "<mavu:faultyAttribute value=\"nomenclatureId\"/>"},
    };
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.type);
        TMavuMessage_N m;
        // Every case uses the same three header arguments, so any difference between cases comes
        // from the type code and the contents.
        m.BuildMessage(QLatin1String(c.type), QStringLiteral("1"), QStringLiteral("2300000012"), QStringLiteral("4"),
                       c.make());
        const QString xml = m.SaveToXML();
        EXPECT_TRUE(xml.contains(QString::fromUtf8(c.someElement))) << xml.toStdString();
        auto back = TMavuMessage::BuildFromXML(xml, QStringLiteral("TMavuMessage_N"));
        // Matching class names show that reading selected the same contents class that was
        // written.
        EXPECT_EQ(back->GetContents()->ClassType().Name(), m.GetContents()->ClassType().Name());
        // The second save is compared with the first, so a field dropped or changed while reading
        // shows up as a text difference.
        EXPECT_TRUE(SameText(back->SaveToXML().toUtf8(), xml.toUtf8()));

        const QString json = m.SaveToJSON();
        // The third argument is empty here, whereas the fund test below passes C002 for JSON that
        // has no header fields.
        auto fromJson = TMavuMessage::BuildFromJSON(json, QStringLiteral("TMavuMessage_N"), QString());
        EXPECT_TRUE(SameText(fromJson->SaveToJSON().toUtf8(), json.toUtf8()));
    }
}

TEST_F(CodeListMessagesTest, EntryAndAttributeTextRules)
{
    struct Case
    {
        QString in;
        QString name;   // after SetName
        QString stored; // after SetValue / SetDescription
        QString sql;    // GetValue
    };
    // Worked cases: " Description En " is trimmed, and its name turns the inner space into an
    // underscore; "O'Neil" is stored as O"Neil, and GetValue writes each stored double quote as
    // two single quotes, so "quoted" gives ''quoted''; a null input stays null throughout.
    const Case cases[] = {
        {QStringLiteral("  plain  "), QStringLiteral("plain"), QStringLiteral("plain"), QStringLiteral("plain")},
        {QStringLiteral(" Description En "), QStringLiteral("Description_En"), QStringLiteral("Description En"),
         QStringLiteral("Description En")},
        {QStringLiteral("O'Neil"), QStringLiteral("O'Neil"), QStringLiteral("O\"Neil"), QStringLiteral("O''Neil")},
        {QStringLiteral("\"quoted\""), QStringLiteral("\"quoted\""), QStringLiteral("\"quoted\""),
         QStringLiteral("''quoted''")},
        {QString(), QString(), QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        TMetaData m;
        m.SetName(c.in);
        m.SetValue(c.in);
        EXPECT_EQ(m.GetName(), c.name);
        // StoredValue answers the text as kept, while GetValue answers the form with doubled
        // single quotes.
        EXPECT_EQ(m.StoredValue(), c.stored);
        EXPECT_EQ(m.GetValue(), c.sql);
        TEntry e;
        e.SetDescription(c.in);
        // A description follows the same trimming and quote rule as a meta value.
        EXPECT_EQ(e.fDescription, c.stored);
    }

    // Reading applies the same rules.
    TEntry e;
    // " it's " is trimmed and its quote replaced, giving it"s, and the meta name "a b" becomes
    // a_b, the same as with the setters.
    LoadObjectFromXML(QStringLiteral("<entry><key value=\"7\"/><description value=\" it's \"/>"
                                     "<meta><name value=\"a b\"/><value value=\" x'y \"/></meta></entry>"),
                      e);
    EXPECT_EQ(e.fDescription, QStringLiteral("it\"s"));
    ASSERT_EQ(e.fMeta->Count(), 1);
    EXPECT_EQ(e.fMeta->GetMetaData(0)->fName, QStringLiteral("a_b"));
    EXPECT_EQ(e.fMeta->GetMetaData(0)->fValue, QStringLiteral("x\"y"));
}

TEST_F(CodeListMessagesTest, ImportRowsByName)
{
    // The row classes are looked up by name below, after this registration.
    RegisterMessageClasses();
    struct Case
    {
        const char* list;
        bool actionBefore;
        const char* table;
    };
    // CL000 has no table and no action; CL009 is the only case with ActionBeforeInsert, and the
    // other three all write to MEDICINE.
    const Case cases[] = {
        {"CL000", false, ""},
        {"CL009", true, "MEDICINE"},
        {"CL010", false, "MEDICINE"},
        {"CL026", false, "MEDICINE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        // The class name is built as "T" + list + "_Row", so CL009 looks up TCL009_Row.
        const TClassInfo* cls =
            TClassRegistry::Instance().Find(QStringLiteral("T%1_Row").arg(QLatin1String(c.list)).toStdString());
        ASSERT_NE(cls, nullptr);
        std::unique_ptr<TObject> obj(cls->Create());
        // Each row class must derive from TCL000_Row, or the cast gives null and the case fails.
        auto* row = dynamic_cast<TCL000_Row*>(obj.get());
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->ActionBeforeInsert, c.actionBefore);
        EXPECT_EQ(row->TableName(), QLatin1String(c.table));
    }
    // No TCL035_Row is found, so the lookup answers null for an unregistered list.
    EXPECT_EQ(TClassRegistry::Instance().Find("TCL035_Row"), nullptr);

    // Attribute names find their properties without regard to case; Initialize clears every one of them.
    TCL026_Row row;
    const TClassInfo& cls = row.ClassType();
    // These names differ in case from the property names; "cl009" and "descriptionen" reach fCL009
    // and fDescriptionEn, as the next two checks confirm.
    for (const char* name : {"KEY", "description", "divisible", "cl009", "descriptionen", "FLAG_TO_STOP"}) {
        const TPropInfo* p = cls.FindProperty(name);
        ASSERT_NE(p, nullptr) << name;
        p->setString(row, QStringLiteral("x"));
    }
    EXPECT_EQ(row.fCL009, QStringLiteral("x"));
    EXPECT_EQ(row.fDescriptionEn, QStringLiteral("x"));
    row.Initialize();
    // All properties are checked, not only the six set above, so Initialize must clear every field
    // of the row.
    for (const TPropInfo& p : cls.Properties())
        EXPECT_TRUE(p.getString(row).isEmpty()) << p.name;
}

// Prices, limits and codes of a fund list keep the digits they came with, through the answer and the cache copies.
TEST_F(CodeListMessagesTest, FundNumbersKeepTheirText)
{
    // The texts would change if parsed into numbers: trailing zeros as in 12.50, exponent forms,
    // 9007199254740993 (2^53 + 1, which a double cannot hold exactly) and 98765432109876543210,
    // which is beyond any 64-bit integer.
    const char* numbers[] = {"12.50",
                             "1.10",
                             "100000.0",
                             "1E3",
                             "-3.75",
                             "-12",
                             "9007199254740993",
                             "98765432109876543210",
                             "0.0",
                             "1e-05",
                             "0.1000000000000000055511151231257827"};
    for (const char* number : numbers) {
        SCOPED_TRACE(number);
        const QLatin1String n(number);
        // The number is put in unquoted, as a JSON number, and arg fills all three %1 markers, so
        // key, price and limit carry the same text.
        const QString json = QStringLiteral(R"({"contents": {"nomenclature": [{"nomenclatureId": "NCL017", "entry": [)"
                                            R"({"key": %1, "description": "Таблетка", "price": %1, "limit": %1}]}]}})")
                                 .arg(n);
        auto m = TMavuMessage::BuildFromJSON(json, QStringLiteral("TMavuMessage_N"), QStringLiteral("C002"));
        const auto* c002 = m->ContentsAs<TMavuContent_C002Res>();
        ASSERT_NE(c002, nullptr);
        const TEntry& e = *c002->fNomenclature->GetNomenclature(0)->fEntry->GetEntry(0);
        EXPECT_EQ(e.fKey, n);
        ASSERT_EQ(e.fMeta->Count(), 2);
        // Price and limit arrive as the entry's two meta items, and both must keep the original
        // text.
        EXPECT_EQ(e.fMeta->GetMetaData(0)->StoredValue(), n);
        EXPECT_EQ(e.fMeta->GetMetaData(1)->StoredValue(), n);

        // The JSON and XML copies carry the same text, and the JSON copy is valid JSON that reads back the same.
        const QString copy = m->SaveToJSON();
        // The saved copy must still parse as JSON even though it carries numbers such as 1E3 and
        // 98765432109876543210 as they came.
        EXPECT_TRUE(TJsonSerializer::IsJSON(copy));
        auto back = TMavuMessage::BuildFromJSON(copy, QStringLiteral("TMavuMessage_N"), QString());
        EXPECT_TRUE(SameText(back->SaveToJSON().toUtf8(), copy.toUtf8()));
        const TEntry& b =
            *back->ContentsAs<TMavuContent_C002Res>()->fNomenclature->GetNomenclature(0)->fEntry->GetEntry(0);
        EXPECT_EQ(b.fKey, n);
        EXPECT_EQ(b.fMeta->GetMetaData(1)->StoredValue(), n);
        // The XML copy writes the same text in a value attribute.
        EXPECT_TRUE(m->SaveToXML().contains(QStringLiteral("<mavu:value value=\"%1\"/>").arg(n)));
    }
}
