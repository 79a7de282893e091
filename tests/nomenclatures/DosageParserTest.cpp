// The dosage sentence over the published CL013 / CL020 / CL034 / CL035 values and dosage-form words, converted
// into cache files of a test application folder (the workstation counts as off-line: nothing is downloaded).
#include "nomenclatures/DosageParser.h"

#include "NomenclatureFixtures.h"
#include "common/Connectivity.h"
#include "common/DecimalText.h"
#include "common/Errors.h"

#include <QDir>

namespace {

// Every test here runs off-line unless it says otherwise.
const auto* const kOffline = ::testing::AddGlobalTestEnvironment(testsupport::OfflineEnvironment());

using testsupport::ScopedAppDir;

// One dosage instruction as the tests spell it. A -1 or an empty value marks an absent part. Brace
// lists fill the fields in order from dose through text, so {1, "78", 61, 1, 1, "d", {}, {}, 10,
// "d"} sets a 10-day duration and leaves when, offset and text empty.
struct Dosage
{
    // A dose of zero or below drops the number and capitalises the form word, so -1 with code 78
    // starts the sentence with "Таблетка".
    double dose = -1;
    QString code;
    int route = -1;
    int frequency = -1;
    int period = -1;
    QString unit;
    // The when keys are CL034 times and offset is in minutes. when {19, 8} with offset {30} reads
    // "30 минути преди храна вечер", an offset of 1 reads "1 минута", and an offset of 0 leaves
    // the minutes out.
    QList<qint32> when = {};
    QList<qint32> offset = {};
    int duration = -1;
    QString durationUnit = {};
    QString text = {};
};

// Copies every field of the test dosage into a TDosageInstruction and asks the static parser entry
// for the wire sentence in the ns_Mavu namespace. The words therefore come from the cache and word
// files the fixture wrote.
QString Render(const Dosage& d)
{
    TDosageInstruction i;
    i.fDoseQuantityValue = d.dose;
    i.fDoseQuantityCode = d.code;
    i.fRoute = d.route;
    i.fFrequency = d.frequency;
    i.fPeriod = d.period;
    i.fPeriodUnit = d.unit;
    for (qint32 w : d.when)
        i.fWhen->Add(w);
    for (qint32 o : d.offset)
        i.fOffset->Add(o);
    i.fBoundsDuration = d.duration;
    i.fBoundsDurationUnit = d.durationUnit;
    i.fText = d.text;
    return TMAVUDosageParser::DosageParser(i, TMavuNS::ns_Mavu);
}

class DosageText : public ::testing::Test
{
protected:
    // Each test starts from nothing: off-line so no list is fetched, an empty registry and no
    // parser instance. Lists and word files loaded by an earlier test cannot answer for this one.
    void SetUp() override
    {
        SetAssumedOnline(false);
        NomenclatureRegistry().Clear();
        TMAVUDosageParser::FreeInstance();
        nomtest::WriteSettings(app);
        // Each of the four sample lists becomes a cache file. A missing sample fails the ASSERT
        // and ends SetUp before the word file is copied.
        for (const auto& [id, file] : {std::pair{QStringLiteral("CL013"), QStringLiteral("cl013.json")},
                                       std::pair{QStringLiteral("CL020"), QStringLiteral("cl020.json")},
                                       std::pair{QStringLiteral("CL034"), QStringLiteral("cl034.json")},
                                       std::pair{QStringLiteral("CL035"), QStringLiteral("cl035.json")}}) {
            const auto list = nomtest::SampleList(id, file);
            ASSERT_NE(list, nullptr);
            nomtest::WriteCache(*list);
        }
        // The published word file (16 keys and "default"): dosage forms outside it take the default words.
        ASSERT_TRUE(QFile::copy(testsupport::CodeListSamplesDir() + QStringLiteral("/form.json"),
                                app.File(QStringLiteral("Mavu/Nomenclature/form.json"))));
    }
    void TearDown() override
    {
        TMAVUDosageParser::FreeInstance();
        NomenclatureRegistry().Clear();
    }

    ScopedAppDir app;
};

// Keys of the published lists: CL013 61 перорално, 1 в ушите; CL035 78 таблетка (in form.json), 7 крем (not in
// it), 19 капка; CL034 19 преди храна, 8 вечер; CL020 d ден / дни, wk седмица / седмици.
TEST_F(DosageText, Sentences)
{
    struct Case
    {
        Dosage dosage;
        QString sentence;
    };
    // Tracing the first case: dose 0.5 takes the singular "таблетка", route 61 reads "перорално",
    // frequency 2 gives "2 пъти" and period 1 in d gives "на ден". Frequency 1 reads "веднъж" and
    // period 2 reads "на всеки 2 дни". Doses above 1 (1.5, 3) take the plural. Code 7 takes the
    // default words. Frequency 0 leaves "пъти" without a number, and the unknown code 999 is
    // printed as it is. The unknown unit "xx" leaves a bare "на", and free text follows after
    // CRLF.
    const Case cases[] = {
        {{0.5, "78", 61, 2, 1, "d"}, "0.5 таблетка перорално 2 пъти на ден"},
        {{1, "78", 61, 1, 2, "d"}, "1 таблетка перорално веднъж на всеки 2 дни"},
        {{3, "78", 61, 3, 1, "d"}, "3 таблетки перорално 3 пъти на ден"},
        {{1.5, "19", 1, 2, 1, "d"}, "1.5 капки в ушите 2 пъти на ден"},
        {{2, "7", 3, 1, 1, "d"}, "2 приложения върху кожата веднъж на ден"},
        {{1, "7", -1, 1, 1, "d"}, "1 приложение веднъж на ден"},
        {{1, "78", 61, 0, 1, "d"}, "1 таблетка перорално пъти на ден"},
        {{-1, "78", 61, 3, 1, "d"}, "Таблетка перорално 3 пъти на ден"},
        {{2, "999", 61, 2, 1, "d"}, "2 999 перорално 2 пъти на ден"},
        {{1, "78", 61, 2, 1, "d", {19, 8}, {30}}, "1 таблетка перорално 2 пъти на ден 30 минути преди храна вечер"},
        {{1, "78", 61, 1, 1, "d", {19}, {1}}, "1 таблетка перорално веднъж на ден 1 минута преди храна"},
        {{1, "78", 61, 1, 1, "d", {8}, {0}}, "1 таблетка перорално веднъж на ден вечер"},
        {{1, "78", 61, 1, 1, "d", {}, {}, 10, "d"}, "1 таблетка перорално веднъж на ден за 10 дни"},
        {{1, "78", 61, 1, 1, "wk", {}, {}, 1, "wk"}, "1 таблетка перорално веднъж на седмица за 1 седмица"},
        {{1, "78", 61, 1, 1, "xx"}, "1 таблетка перорално веднъж на"},
        {{1, "78", 61, 2, 1, "d", {}, {}, -1, "", "след храна"}, "1 таблетка перорално 2 пъти на ден \r\nслед храна"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Render(c.dosage).toStdString(), c.sentence.toStdString());
}

// The paper sentence has the same words; only its numbers are in Bulgarian form. The wire keeps plain decimals.
TEST_F(DosageText, PrintedSentenceDiffersOnlyInItsNumbers)
{
    struct Case
    {
        Dosage dosage;
        QString wire;
        QString printed;
    };
    // The printed group separator as a one-character string. 1000000 prints as 1, separator, 000,
    // separator, 000, and 10000 as 10, separator, 000, while 0.5 prints as 0,5.
    const QString nb{QChar(kPrintedGroupSeparator)};
    const Case cases[] = {
        {{0.5, "78", 61, 2, 1, "d"}, "0.5 таблетка перорално 2 пъти на ден", "0,5 таблетка перорално 2 пъти на ден"},
        {{1000000, "78", -1, 1, 1, "d"},
         "1000000 таблетки веднъж на ден",
         "1" + nb + "000" + nb + "000 таблетки веднъж на ден"},
        {{2, "78", -1, 3, 1, "d", {}, {}, 10000, "d"},
         "2 таблетки 3 пъти на ден за 10000 дни",
         "2 таблетки 3 пъти на ден за 10" + nb + "000 дни"},
    };
    // The instruction is filled here without when, offset or text. Both sentences come from the
    // one shared parser instance, which TearDown frees.
    for (const Case& c : cases) {
        TDosageInstruction i;
        i.fDoseQuantityValue = c.dosage.dose;
        i.fDoseQuantityCode = c.dosage.code;
        i.fRoute = c.dosage.route;
        i.fFrequency = c.dosage.frequency;
        i.fPeriod = c.dosage.period;
        i.fPeriodUnit = c.dosage.unit;
        i.fBoundsDuration = c.dosage.duration;
        i.fBoundsDurationUnit = c.dosage.durationUnit;
        TMAVUDosageParser& parser = TMAVUDosageParser::Instance();
        EXPECT_EQ(parser.Render(i, TMavuNS::ns_Mavu), c.wire);
        EXPECT_EQ(parser.RenderPrinted(i, TMavuNS::ns_Mavu), c.printed);
    }
}

// With the CL035 cache file gone and the test off-line, no forms list can be found. Render then
// gives an empty string rather than a sentence without form words.
TEST_F(DosageText, NothingWithoutTheFormsList)
{
    QFile::remove(NomenclatureFileName(QStringLiteral("CL035"), TMavuNS::ns_Mavu));
    EXPECT_EQ(Render({1, "78", 61, 2, 1, "d"}), QString());
}

// Overwrites the word file with a JSON array. Reading it as words throws EConvertError, which
// passes out of Render.
TEST_F(DosageText, AWordFileThatIsNotAnObjectStopsTheRendering)
{
    QFile f(app.File(QStringLiteral("Mavu/Nomenclature/form.json")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("[1, 2]");
    f.close();
    EXPECT_THROW(Render({1, "78", 61, 2, 1, "d"}), EConvertError);
}

// A zero-byte word file is not an error: the sentence is built with no form word, so the dose 2 is
// followed directly by the route.
TEST_F(DosageText, AnEmptyWordFileRendersNoFormWords)
{
    QFile f(app.File(QStringLiteral("Mavu/Nomenclature/form.json")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.close();
    EXPECT_EQ(Render({2, "78", 61, 2, 1, "d"}), QStringLiteral("2 перорално 2 пъти на ден"));
}

// Small lists of our own, so that the number rules run on every machine.
class DosageNumbers : public ::testing::Test
{
protected:
    // Builds its own lists instead of the samples: one route, the day unit with its plural under
    // the plural attribute, one time, and form 31. The sentences show that form 31's words come
    // from form.json, not from its list text "Ед.".
    void SetUp() override
    {
        SetAssumedOnline(false);
        NomenclatureRegistry().Clear();
        TMAVUDosageParser::FreeInstance();
        nomtest::WriteSettings(app);
        using nomtest::MakeList;
        const QString plural = QStringLiteral("plural");
        nomtest::WriteCache(
            *MakeList(QStringLiteral("CL013"), {{QStringLiteral("61"), QStringLiteral("Перорално"), {}}}));
        nomtest::WriteCache(
            *MakeList(QStringLiteral("CL020"),
                      {{QStringLiteral("d"), QStringLiteral("ден"), {{plural, QStringLiteral("дни")}}}}));
        nomtest::WriteCache(*MakeList(QStringLiteral("CL034"), {{QStringLiteral("8"), QStringLiteral("вечер"), {}}}));
        nomtest::WriteCache(*MakeList(QStringLiteral("CL035"), {{QStringLiteral("31"), QStringLiteral("Ед."), {}}}));
        QFile f(app.File(QStringLiteral("Mavu/Nomenclature/form.json")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The QFile is closed, and its bytes written, when f goes out of scope at the end of
        // SetUp.
        f.write(R"({"31": {"single": "единица", "plural": "единици"}})");
    }
    void TearDown() override
    {
        TMAVUDosageParser::FreeInstance();
        NomenclatureRegistry().Clear();
    }

    ScopedAppDir app;
};

// Penicillin is dosed in hundreds of thousands of units: the dose reads as a plain number, never in exponent form.
TEST_F(DosageNumbers, DosesArePlainDecimals)
{
    struct Case
    {
        double dose;
        const char* sentence;
    };
    // As the expected texts show, large doses keep plain digits (1000000, not 1e+06) and 0.1 + 0.2
    // keeps all of 0.30000000000000004. Doses up to 1 take "единица" and doses above 1 take
    // "единици".
    const Case cases[] = {
        {0.5, "0.5 единица перорално веднъж на ден"},
        {2, "2 единици перорално веднъж на ден"},
        {0.25, "0.25 единица перорално веднъж на ден"},
        {100000, "100000 единици перорално веднъж на ден"},
        {1000000, "1000000 единици перорално веднъж на ден"},
        {0.0001, "0.0001 единица перорално веднъж на ден"},
        {12.75, "12.75 единици перорално веднъж на ден"},
        {0.1 + 0.2, "0.30000000000000004 единица перорално веднъж на ден"},
        // Zero and negative doses are no dose at all.
        {0, "Единица перорално веднъж на ден"},
        {-1000000, "Единица перорално веднъж на ден"},
    };
    Dosage d;
    d.code = QStringLiteral("31");
    d.route = 61;
    d.frequency = 1;
    d.period = 1;
    d.unit = QStringLiteral("d");
    for (const Case& c : cases) {
        d.dose = c.dose;
        EXPECT_EQ(Render(d).toStdString(), c.sentence) << c.dose;
    }
}

// Reads the word file shipped in the source tree, not the test copy, and checks it against the 82
// CL035 sample keys. If the sample holds another count, the ASSERT stops the test before the key
// loop.
TEST(ShippedFormWords, EveryPublishedDosageFormAndTheDefaultHaveBothWords)
{
    const auto words = TMAVUDosageParser::ReadFormWords(testsupport::SourceDir() +
                                                        QStringLiteral("/resources/Mavu/Nomenclature/form.json"));
    const auto cl035 = ConvertNomenclature(*nomtest::SampleList(QStringLiteral("CL035"), QStringLiteral("cl035.json")));
    ASSERT_EQ(cl035->Count(), 82);
    for (int i = 0; i < cl035->Count(); ++i) {
        const QString key = cl035->GetNomenclatureItem(i)->Key;
        EXPECT_FALSE(words->GetValue(key).isEmpty()) << key.toStdString();
        EXPECT_FALSE(words->GetPlural(key).isEmpty()) << key.toStdString();
    }
    EXPECT_FALSE(words->GetValue(QStringLiteral("default")).isEmpty());
    EXPECT_FALSE(words->GetPlural(QStringLiteral("default")).isEmpty());
}

} // namespace
