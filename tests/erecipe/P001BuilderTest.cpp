// The issue request built from a stored prescription: the golden envelope, the value rules as tables, age and
// settlement cleaning, the renderer hook, and a request that cannot be written.

#include "erecipe/P001Builder.h"

#include "MessageFixtures.h"
#include "TestClasses.h"
#include "messages/ExchangeState.h"

#include <QRegularExpression>

using namespace testsupport;

namespace {

// The stored row behind the golden envelope. The city holds a parenthesised part and the address
// has surrounding spaces, both for the cleaning rules. The birth falls on the issue day and month,
// so the age lands exactly on a birthday and comes out as 24.
TPrescriptionRow GoldenRow()
{
    TPrescriptionRow r;
    r.ID = 26;
    r.IssueDate = QDate(2024, 3, 10);
    // Three dispensings give dispensation type 2 with three allowed repeats, as the value table
    // shows.
    r.RepeatCounter = 3;
    r.IdnType = 1;
    r.Idn = QStringLiteral("0043100126");
    r.Name = QStringLiteral("Мария");
    r.MiddleName = QStringLiteral("Иванова");
    r.Surname = QStringLiteral("Петрова");
    r.CountryCode = QStringLiteral("BG");
    r.AreaCode = QStringLiteral("PDV");
    r.City = QStringLiteral("гр. Пловдив (Тракия)");
    r.Address = QStringLiteral("  ул. Гладстон 5  ");
    r.BirthDate = QDate(2000, 3, 10);
    r.Gender = 2;
    // Source 2 is the fund-paid case: the qualification carries the nhifCode attribute, and the
    // regional area number is written.
    r.FinancingSource = 2;
    r.Supplements = QStringLiteral("Витамин C");
    return r;
}

// Item a is filled in fully, with a half dose and no duration. Item b leaves the form, notes,
// period and divisible flag unset, and gives a five-day duration with period unit 2.
QList<TPrescriptionItemRow> GoldenItems()
{
    TPrescriptionItemRow a;
    a.MedicationCode = QStringLiteral("4711");
    a.PharmaceuticalForm = QStringLiteral("27");
    a.MedicationDescription = QStringLiteral("Аналгин 500 mg");
    a.Notes = QStringLiteral("след хранене ");
    a.PackageCount = QStringLiteral("2");
    a.GenericReplacement = 1;
    a.BoundsDuration = 0;
    a.DosageForm = QStringLiteral("245");
    a.FrequencyOfUse = QStringLiteral("2");
    a.Period = QStringLiteral("1");
    a.PeriodUnit = 1;
    a.SingleDose = 0.5;
    a.NhifCode = QStringLiteral("AB123");
    a.Divisible = 1;

    TPrescriptionItemRow b;
    b.MedicationCode = QStringLiteral("5120");
    b.MedicationDescription = QStringLiteral("Амоксицилин 500 mg");
    b.PackageCount = QStringLiteral("1");
    b.BoundsDuration = 5;
    b.DosageForm = QStringLiteral("158");
    b.FrequencyOfUse = QStringLiteral("3");
    b.PeriodUnit = 2;
    b.SingleDose = 1;
    b.NhifCode = QStringLiteral("CD456");
    return {a, b};
}

// Rhif "16" and RhifRegion "01" are joined into the area number "1601" for fund-paid
// prescriptions, and NhifCode "00" becomes the qualification's attribute.
TRequesterInfo GoldenRequester()
{
    TRequesterInfo u;
    u.UIN = QStringLiteral("2300000012");
    u.Sender = QStringLiteral("1");
    u.Speciality = QStringLiteral("1051");
    u.NhifCode = QStringLiteral("00");
    u.Rhif = QStringLiteral("16");
    u.RhifRegion = QStringLiteral("01");
    u.Practice = QStringLiteral("1622131234");
    u.Phone = QStringLiteral("0888123456");
    return u;
}

// Used as the LRN only when the row stores none; a stored LRN replaces it, as the stored LRN case
// shows.
const QString kCandidateLrn = QStringLiteral("Z230000001265EDA1B000001A000ABCDEF1");

// Wraps P001 contents in a v3 envelope with the requester's sender and UIN. The UIN is what
// appears as the pmi element in the log of the last test.
std::unique_ptr<TMavuMessage_ERecipe> Envelope(std::unique_ptr<TMavuContent_P001Req> contents,
                                               const TRequesterInfo& requester = GoldenRequester())
{
    auto m = std::make_unique<TMavuMessage_ERecipe>();
    m->SetApiVersion(QStringLiteral("v3"));
    m->BuildMessage(QStringLiteral("P001"), requester.Sender, requester.UIN, QStringLiteral("4"), std::move(contents));
    return m;
}

// The XML of the contents alone, for the tables below.
QString ContentsXml(const TPrescriptionRow& row, const QList<TPrescriptionItemRow>& items,
                    const TRequesterInfo& requester = GoldenRequester())
{
    // Writes the whole envelope, header included, so the tables' absent strings must not occur
    // anywhere in the message.
    return Envelope(BuildP001Request(row, items, requester, kCandidateLrn))->SaveToXML();
}

class P001BuilderTest : public ::testing::Test
{
protected:
    // Registers the classes needed for reading back and selects the non-test endpoint set; the
    // last test switches to the other set.
    void SetUp() override
    {
        RegisterERecipeClasses();
        SetExchangeTestEnvironment(false);
    }
    EndpointsApp app;
};

} // namespace

// The builder's output for the golden inputs, with the header pinned, must equal the stored
// envelope byte for byte.
TEST_F(P001BuilderTest, EnvelopeMatchesTheGoldenFile)
{
    auto m = Envelope(BuildP001Request(GoldenRow(), GoldenItems(), GoldenRequester(), kCandidateLrn));
    PinHeader(*m, QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"),
              QStringLiteral("2024-03-10T09:15:30.123+02:00"));
    const QByteArray golden = SourceFile(QStringLiteral("tests/data/erecipe/p001_envelope.xml"));
    ASSERT_FALSE(golden.isEmpty());
    EXPECT_TRUE(SameText(m->SaveToXML().toUtf8(), golden));

    // The request reads back into its own class and writes the same bytes.
    auto back = TMavuMessage::BuildFromXML(QString::fromUtf8(golden), QStringLiteral("TMavuMessage_ERecipe"));
    // Reading the envelope back restores the qualification's nhifCode attribute and both
    // medications in the single group.
    const TMavuContent_P001Req& p001 = back->RequireContents<TMavuContent_P001Req>();
    EXPECT_EQ(p001.fRequester->fQualification->Attribute(QStringLiteral("nhifCode")), QStringLiteral("00"));
    EXPECT_EQ(p001.fPrescription->fGroup->GetGroup(0)->fMedications->Count(), 2);
    EXPECT_TRUE(SameText(back->SaveToXML().toUtf8(), golden));
}

// Each case copies the golden row, applies one change, builds the request and checks which strings
// appear and which do not.
TEST_F(P001BuilderTest, PrescriptionValues)
{
    struct Case
    {
        const char* name;
        std::function<void(TPrescriptionRow&)> change;
        QStringList present;
        QStringList absent;
    };
    // A single dispensing omits the repeat count. A patient-paid prescription drops the area
    // number and the nhifCode attribute. Invalid dates leave an empty various element with no
    // authored date, birth date or age. The last case lists elements that are not written for
    // these inputs.
    const std::vector<Case> cases = {
        {"one dispensing",
         [](TPrescriptionRow& r) { r.RepeatCounter = 1; },
         {QStringLiteral("<mavu:dispensationType value=\"1\"/>")},
         {QStringLiteral("allowedRepeatsNumber")}},
        {"three dispensings",
         [](TPrescriptionRow& r) { r.RepeatCounter = 3; },
         {QStringLiteral("<mavu:dispensationType value=\"2\"/>"),
          QStringLiteral("<mavu:allowedRepeatsNumber value=\"3\"/>")},
         {}},
        {"paid by the patient",
         [](TPrescriptionRow& r) { r.FinancingSource = 1; },
         {QStringLiteral("<mavu:financingSource value=\"1\"/>"),
          QStringLiteral("<mavu:qualification value=\"1051\"/>")},
         {QStringLiteral("rhifAreaNumber"), QStringLiteral("nhifCode")}},
        {"paid by the fund",
         [](TPrescriptionRow& r) { r.FinancingSource = 2; },
         {QStringLiteral("<mavu:qualification value=\"1051\" nhifCode=\"00\"/>"),
          QStringLiteral("<mavu:rhifAreaNumber value=\"1601\"/>")},
         {}},
        {"stored LRN",
         [](TPrescriptionRow& r) { r.Lrn = QStringLiteral("ZSTORED"); },
         {QStringLiteral("<mavu:lrn value=\"ZSTORED\"/>")},
         {kCandidateLrn}},
        {"no dates",
         [](TPrescriptionRow& r) {
             // A default QDate is invalid, and the builder treats it as no date.
             r.IssueDate = QDate();
             r.BirthDate = QDate();
         },
         {QStringLiteral("<mavu:various/>")},
         {QStringLiteral("authoredOn"), QStringLiteral("birthDate"), QStringLiteral("<mavu:age")}},
        {"never written",
         [](TPrescriptionRow&) {},
         {},
         {QStringLiteral("effectiveDosePeriod"), QStringLiteral("mkb"), QStringLiteral("<mavu:nhifCode"),
          QStringLiteral("prBookNumber"), QStringLiteral("postalCode"), QStringLiteral("protocolNumber"),
          QStringLiteral("pmiDeputy"), QStringLiteral("<mavu:role"), QStringLiteral("<mavu:route"),
          QStringLiteral("<mavu:text"), QStringLiteral("interpretation"), QStringLiteral("<mavu:when")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPrescriptionRow row = GoldenRow();
        c.change(row);
        const QString xml = ContentsXml(row, GoldenItems());
        for (const QString& s : c.present)
            EXPECT_TRUE(xml.contains(s)) << s.toStdString();
        for (const QString& s : c.absent)
            EXPECT_FALSE(xml.contains(s)) << s.toStdString();
    }
}

// Each case changes only the first golden item and builds a one-item request.
TEST_F(P001BuilderTest, MedicationAndDosageValues)
{
    struct Case
    {
        const char* name;
        std::function<void(TPrescriptionItemRow&)> change;
        QStringList present;
        QStringList absent;
    };
    // Doses are written in plain decimal with no exponent, so a million stays 1000000. An empty,
    // zero or non-numeric frequency or period is written as 1. Period units 0 and 1 map to d, 2 to
    // wk and 3 to mo, and any other unit omits the element. A missing form becomes 0, and the note
    // falls back to the trimmed description when there are no notes.
    const std::vector<Case> cases = {
        {"half a dose",
         [](TPrescriptionItemRow& i) { i.SingleDose = 0.5; },
         {QStringLiteral("<mavu:doseQuantityValue value=\"0.5\"/>")},
         {}},
        {"one dose",
         [](TPrescriptionItemRow& i) { i.SingleDose = 1; },
         {QStringLiteral("<mavu:doseQuantityValue value=\"1\"/>")},
         {}},
        {"a quarter dose",
         [](TPrescriptionItemRow& i) { i.SingleDose = 0.25; },
         {QStringLiteral("<mavu:doseQuantityValue value=\"0.25\"/>")},
         {}},
        {"a million, written out",
         [](TPrescriptionItemRow& i) { i.SingleDose = 1000000; },
         {QStringLiteral("<mavu:doseQuantityValue value=\"1000000\"/>")},
         {QStringLiteral("e+")}},
        {"no duration", [](TPrescriptionItemRow& i) { i.BoundsDuration = 0; }, {}, {QStringLiteral("boundsDuration")}},
        {"five days",
         [](TPrescriptionItemRow& i) { i.BoundsDuration = 5; },
         {QStringLiteral("<mavu:boundsDuration value=\"5\"/>"),
          QStringLiteral("<mavu:boundsDurationUnit value=\"d\"/>")},
         {}},
        {"empty frequency and period",
         [](TPrescriptionItemRow& i) {
             i.FrequencyOfUse.clear();
             i.Period.clear();
         },
         {QStringLiteral("<mavu:frequency value=\"1\"/>"), QStringLiteral("<mavu:period value=\"1\"/>")},
         {}},
        {"zero and text",
         [](TPrescriptionItemRow& i) {
             i.FrequencyOfUse = QStringLiteral("0");
             i.Period = QStringLiteral("often");
         },
         {QStringLiteral("<mavu:frequency value=\"1\"/>"), QStringLiteral("<mavu:period value=\"1\"/>")},
         {}},
        {"numbers",
         [](TPrescriptionItemRow& i) {
             i.FrequencyOfUse = QStringLiteral("3");
             i.Period = QStringLiteral("2");
         },
         {QStringLiteral("<mavu:frequency value=\"3\"/>"), QStringLiteral("<mavu:period value=\"2\"/>")},
         {}},
        {"unit 0",
         [](TPrescriptionItemRow& i) { i.PeriodUnit = 0; },
         {QStringLiteral("<mavu:periodUnit value=\"d\"/>")},
         {}},
        {"unit 1",
         [](TPrescriptionItemRow& i) { i.PeriodUnit = 1; },
         {QStringLiteral("<mavu:periodUnit value=\"d\"/>")},
         {}},
        {"unit 2",
         [](TPrescriptionItemRow& i) { i.PeriodUnit = 2; },
         {QStringLiteral("<mavu:periodUnit value=\"wk\"/>")},
         {}},
        {"unit 3",
         [](TPrescriptionItemRow& i) { i.PeriodUnit = 3; },
         {QStringLiteral("<mavu:periodUnit value=\"mo\"/>")},
         {}},
        {"unknown unit", [](TPrescriptionItemRow& i) { i.PeriodUnit = 7; }, {}, {QStringLiteral("periodUnit")}},
        {"no form",
         [](TPrescriptionItemRow& i) { i.PharmaceuticalForm.clear(); },
         {QStringLiteral("<mavu:form value=\"0\"/>")},
         {}},
        {"not divisible, no generic",
         [](TPrescriptionItemRow& i) {
             // The divisible flag drives isQuantityByForm and the generic flag drives
             // isSubstitutionAllowed, each written as false or true.
             i.Divisible = 0;
             i.GenericReplacement = 0;
         },
         {QStringLiteral("<mavu:isQuantityByForm value=\"false\"/>"),
          QStringLiteral("<mavu:isSubstitutionAllowed value=\"false\"/>")},
         {}},
        {"divisible, generic",
         [](TPrescriptionItemRow& i) {
             i.Divisible = 1;
             i.GenericReplacement = 1;
         },
         {QStringLiteral("<mavu:isQuantityByForm value=\"true\"/>"),
          QStringLiteral("<mavu:isSubstitutionAllowed value=\"true\"/>")},
         {}},
        {"note without notes",
         [](TPrescriptionItemRow& i) {
             i.MedicationDescription = QStringLiteral(" Аспирин ");
             i.Notes.clear();
         },
         {QStringLiteral("<mavu:note value=\"Аспирин\"/>")},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPrescriptionItemRow item = GoldenItems().first();
        c.change(item);
        const QString xml = ContentsXml(GoldenRow(), {item});
        for (const QString& s : c.present)
            EXPECT_TRUE(xml.contains(s)) << s.toStdString();
        for (const QString& s : c.absent)
            EXPECT_FALSE(xml.contains(s)) << s.toStdString();
    }

    // Items keep their order and are numbered from 1; no items still gives the one group.
    auto p001 = BuildP001Request(GoldenRow(), GoldenItems() + GoldenItems(), GoldenRequester(), kCandidateLrn);
    const TMedications& meds = *p001->fPrescription->fGroup->GetGroup(0)->fMedications;
    ASSERT_EQ(meds.Count(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(meds.GetMedication(i)->fSequenceId, QString::number(i + 1));
    EXPECT_EQ(meds.GetMedication(2)->fMedicationCode, QStringLiteral("4711"));
    // With no items the request still has exactly one group, which is empty and has no identifier.
    auto empty = BuildP001Request(GoldenRow(), {}, GoldenRequester(), kCandidateLrn);
    ASSERT_EQ(empty->fPrescription->fGroup->Count(), 1);
    EXPECT_EQ(empty->fPrescription->fGroup->GetGroup(0)->fMedications->Count(), 0);
    EXPECT_TRUE(empty->fPrescription->fGroup->GetGroup(0)->fGroupIdentifier.isEmpty());
}

// Age counts whole years up to the issue date. The day before a birthday gives one year less, and
// a leap-day birth counts its year only on the leap day itself. A birth after the issue gives 0,
// never a negative number, and a missing date on either side gives -1.
TEST_F(P001BuilderTest, AgeInWholeYears)
{
    struct Case
    {
        QDate birth;
        QDate issue;
        int age;
    };
    const Case cases[] = {
        {QDate(2000, 3, 10), QDate(2024, 3, 10), 24}, // on the birthday
        {QDate(2000, 3, 10), QDate(2024, 3, 9), 23},  // the day before
        {QDate(2000, 3, 10), QDate(2024, 3, 11), 24},
        {QDate(2000, 2, 29), QDate(2024, 2, 28), 23},
        {QDate(2000, 2, 29), QDate(2024, 2, 29), 24},
        {QDate(2024, 3, 10), QDate(2024, 3, 10), 0},
        {QDate(2024, 3, 11), QDate(2024, 3, 10), 0}, // born after the issue date: never negative
        {QDate(2025, 3, 10), QDate(2024, 3, 10), 0},
        {QDate(), QDate(2024, 3, 10), -1},
        {QDate(2000, 3, 10), QDate(), -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AgeInYears(c.birth, c.issue), c.age)
            << c.birth.toString(Qt::ISODate).toStdString() << " " << c.issue.toString(Qt::ISODate).toStdString();
    }

    // Moving the issue to the day before the birthday makes the written age 23 instead of 24.
    TPrescriptionRow row = GoldenRow();
    row.IssueDate = QDate(2024, 3, 9);
    EXPECT_TRUE(ContentsXml(row, GoldenItems()).contains(QStringLiteral("<mavu:age value=\"23\"/>")));
}

// The table expects the text to be trimmed first, then cut at the first character that is not a
// Cyrillic letter in the range А–я, a space, a dot or a hyphen. The parenthesis, comma and digit
// cut the text and keep the space before them, and a first character outside that set leaves
// nothing.
TEST_F(P001BuilderTest, SettlementCleaning)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("гр. Пловдив (Тракия)"), QStringLiteral("гр. Пловдив ")},
        {QStringLiteral("  с. Бяла-Черква  "), QStringLiteral("с. Бяла-Черква")},
        {QStringLiteral("СОФИЯ"), QStringLiteral("СОФИЯ")},
        {QStringLiteral("Plovdiv"), QString()},
        {QStringLiteral("Пловдив, ж.к. Тракия"), QStringLiteral("Пловдив")},
        {QStringLiteral("София 1000"), QStringLiteral("София ")},
        {QStringLiteral("Pлoвдив"), QString()}, // a Latin P in front
        {QStringLiteral("Ёлово"), QString()},   // Ё is outside the letters А–я
        {QStringLiteral("гр.Варна"), QStringLiteral("гр.Варна")},
        {QString(), QString()},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(CleanSettlement(in), out) << in.toStdString();
}

TEST_F(P001BuilderTest, RendererFillsTheInterpretation)
{
    // The dosage-text renderer of the nomenclatures subsystem plugs in here; this one renders the fields it is
    // given, so the test shows that it sees the finished instruction and the national kind.
    class TFieldsRenderer : public IDosageRenderer
    {
    public:
        // Formats the dose, frequency, period, unit and the kind as an integer, so the result
        // shows exactly which values were filled in before the call.
        QString Render(const TDosageInstruction& d, TMavuNS kind) override
        {
            // Counting the calls shows the renderer runs once per dosage instruction.
            ++calls;
            return QStringLiteral("%1 x%2/%3%4 (%5)")
                .arg(d.fDoseQuantityValue)
                .arg(d.fFrequency)
                .arg(d.fPeriod)
                .arg(d.fPeriodUnit)
                .arg(int(kind));
        }
        int calls = 0;
    } renderer;

    auto p001 = BuildP001Request(GoldenRow(), GoldenItems(), GoldenRequester(), kCandidateLrn, &renderer);
    // Two golden items give two calls.
    EXPECT_EQ(renderer.calls, 2);
    const TMedications& meds = *p001->fPrescription->fGroup->GetGroup(0)->fMedications;
    // Item a gives dose 0.5, frequency 2, period 1 and unit 1 mapped to d. Item b has no period,
    // which is written as 1, and unit 2 gives wk. The renderer therefore sees the normalised
    // values, not the raw row.
    EXPECT_EQ(meds.GetMedication(0)->fDosageInstruction->GetDosageInstruction(0)->fInterpretation,
              QStringLiteral("0.5 x2/1d (0)"));
    EXPECT_EQ(meds.GetMedication(1)->fDosageInstruction->GetDosageInstruction(0)->fInterpretation,
              QStringLiteral("1 x3/1wk (0)"));
}

TEST_F(P001BuilderTest, ARequestThatCannotBeWrittenIsLoggedAndNotSent)
{
    auto p001 = BuildP001Request(GoldenRow(), GoldenItems(), GoldenRequester(), kCandidateLrn);
    // An attribute name that XML cannot carry.
    p001->fRequester->fQualification->SetAttribute(QStringLiteral("1 bad"), QStringLiteral("x"));
    auto m = Envelope(std::move(p001));
    // An empty string comes back instead of partial XML.
    EXPECT_EQ(m->SaveToXML(), QString());

    // The failure goes to a log file in the application's folder. The entry holds the URL, a token
    // naming the method and class, the offending name, and the XML written up to that point.
    const QString log = QString::fromUtf8(ReadFileBytes(app.File(QStringLiteral("logs/I0xx.log"))));
    EXPECT_TRUE(log.contains(QStringLiteral("   URL : api.nhis.test.invalid\r\n"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral(" Token : TMavuMessage.DoSaveToXML() :: TMavuMessage_ERecipe\r\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("1 bad")));
    // The answer part holds what was written before the failure.
    EXPECT_TRUE(log.contains(QStringLiteral("<mavu:pmi value=\"2300000012\"/>")));

    // Switching to the test environment changes the logged URL line. The log gains a second entry
    // instead of being replaced, so it holds two time lines.
    SetExchangeTestEnvironment(true);
    EXPECT_EQ(m->SaveToXML(), QString());
    const QString again = QString::fromUtf8(ReadFileBytes(app.File(QStringLiteral("logs/I0xx.log"))));
    EXPECT_TRUE(again.contains(QStringLiteral("   URL : ptest.nhis.test.invalid:8443/api\r\n")));
    EXPECT_EQ(again.count(QStringLiteral("* time : ")), 2);
}
