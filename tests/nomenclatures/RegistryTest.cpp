// The code-list registry without a network (the workstation counts as off-line): entry order, lookups by key,
// cache files and their age, combo lists, the catalogue.
#include "NomenclatureFixtures.h"
#include "ScopedAppServices.h"
#include "common/Connectivity.h"
#include "messages/ExchangeState.h"
#include "messages/MavuCommunicator.h"
#include "nomenclatures/NomenclatureCatalogue.h"
#include "nomenclatures/Nomenclatures.h"

#include <QDir>
#include <QStringEncoder>

namespace {

// Every test here runs off-line unless it says otherwise.
const auto* const kOffline = ::testing::AddGlobalTestEnvironment(testsupport::OfflineEnvironment());

using nomtest::MakeList;
using nomtest::WriteCache;
using testsupport::ScopedAppDir;
using testsupport::TScopedAppServices;

// The registry behind the error and warning texts, as in the application.
struct TRegistryServices : IAppServices
{
    // Error and warning texts look up their code lists through this object, so a test that
    // installs it routes those lookups to the same registry the application uses.
    ICodeListLookup& CodeListLookup() override { return RegistryCodeListLookup(); }
};

// NomenclatureRegistry() is cleared at both ends of each test, so no list stored or loaded by one
// test shows up in the next. pSettings.ini is rewritten every time because the age limits are read
// from it, and without it every limit is 0.
class Registry : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Going off-line again here matters because the on-line setting outlives a test; only the
        // tests that need the network turn it on.
        SetAssumedOnline(false);
        NomenclatureRegistry().Clear();
        // This writes mavuTime=60 and nhifTime=180, which become the 60-day and 180-day cache
        // limits checked further down.
        nomtest::WriteSettings(app);
    }
    void TearDown() override { NomenclatureRegistry().Clear(); }

    ScopedAppDir app;
};

// OrderEntries returns the input positions in their new order. Trace {3, 1, 2}: keys 1 and 2 are
// below the largest key, 3, so they move in front of it and the result is {1, 2, 0}. In {2, 1, 0,
// 10, 4}, 1 goes before 2, the 0 stays right after 2, and 4 goes before 10.
TEST(EntryOrder, NumericKeysBelowTheLargestMoveBeforeTheFirstGreaterOne)
{
    struct Case
    {
        std::vector<qint64> keys;
        std::vector<int> order;
    };
    // {2, 5, 2, 1} gives {3, 0, 2, 1}, that is keys 1, 2, 2, 5, with the two 2s in their arrival
    // order. The empty and all-zero inputs come back unchanged.
    const Case cases[] = {
        {{1, 2, 3}, {0, 1, 2}},
        {{3, 1, 2}, {1, 2, 0}},
        {{2, 1, 0, 10, 4}, {1, 0, 2, 4, 3}}, // key 0 keeps its place relative to its neighbours
        {{5, 0, 3}, {2, 0, 1}},              // 3 goes before 5; the key-0 entry follows
        {{2, 5, 2, 1}, {3, 0, 2, 1}},        // equal keys keep their arrival order
        {{0, 0}, {0, 1}},
        {{}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OrderEntries(c.keys), c.order) << ::testing::PrintToString(c.keys);
}

// Four entries go in and three are kept, because the one with an empty key and empty description
// is dropped. Keys are ordered numerically (1, 2, 10), descriptions are trimmed, and the "plural"
// attribute leaves the attribute list to be read through GetPlural. Lookup by name ignores case,
// and the list is dated today.
TEST_F(Registry, StoredListIsOrderedSkipsEmptyEntriesAndTakesThePluralAttribute)
{
    const auto list = MakeList(QStringLiteral("CL013"), {{QStringLiteral("2"), QStringLiteral("букално"), {}},
                                                         {QStringLiteral("1"), QStringLiteral("перорално"), {}},
                                                         {QString(), QString(), {}},
                                                         {QStringLiteral("10"),
                                                          QStringLiteral(" инхалаторно "),
                                                          {{QStringLiteral("plural"), QStringLiteral("много")}}}});
    StoreNomenclature(NomenclatureRegistry(), *list);
    const TMavuNomenclature* l = NomenclatureRegistry().GetNomenclatureByName(QStringLiteral("cl013"));
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->Count(), 3);
    EXPECT_EQ(l->GetNomenclatureItem(0)->Key, QStringLiteral("1"));
    EXPECT_EQ(l->GetNomenclatureItem(1)->Key, QStringLiteral("2"));
    EXPECT_EQ(l->GetValue(QStringLiteral("10")), QStringLiteral("инхалаторно"));
    EXPECT_EQ(l->GetPlural(QStringLiteral("10")), QStringLiteral("много"));
    EXPECT_TRUE(l->GetMetaItems(2)->empty()) << "plural is not kept as an attribute";
    EXPECT_EQ(l->dateUpdated(), QDate::currentDate());
}

// The two entries with key "1" both stay, but lookups find the first. Keys are compared as exact
// strings, so "01", " 1" and "A" are not found and give index -1 and an empty value.
TEST_F(Registry, KeyLookupsAreExact)
{
    StoreNomenclature(NomenclatureRegistry(),
                      *MakeList(QStringLiteral("CL001"), {{QStringLiteral("1"), QStringLiteral("мъж"), {}},
                                                          {QStringLiteral("a"), QStringLiteral("малка буква"), {}},
                                                          {QStringLiteral("1"), QStringLiteral("дубликат"), {}}}));
    const TMavuNomenclature* l = NomenclatureRegistry().GetNomenclatureByName(QStringLiteral("CL001"));
    ASSERT_NE(l, nullptr);
    struct Case
    {
        QString key;
        int index;
        QString value;
    };
    const Case cases[] = {
        {QStringLiteral("1"), 0, QStringLiteral("мъж")}, // the first item of a key
        {QStringLiteral("01"), -1, QString()},
        {QStringLiteral(" 1"), -1, QString()},
        {QStringLiteral("A"), -1, QString()},
        {QStringLiteral("a"), 1, QStringLiteral("малка буква")}, // not a number: keeps its place
        {QString(), -1, QString()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(l->GetKeyIndex(c.key), c.index) << c.key.toStdString();
        EXPECT_EQ(l->GetValue(c.key), c.value) << c.key.toStdString();
    }
    // The integer key 1 gives the description. With false as the third argument the string form
    // answers with the key itself, and only when that key exists in the list. An unknown list
    // gives an empty string.
    EXPECT_EQ(ReadNomenclatureAttr(QStringLiteral("cl001"), 1), QStringLiteral("мъж"));
    EXPECT_EQ(ReadNomenclatureAttr(QStringLiteral("CL001"), QStringLiteral("1"), false), QStringLiteral("1"));
    EXPECT_EQ(ReadNomenclatureAttr(QStringLiteral("CL001"), QStringLiteral("9"), false), QString());
    EXPECT_EQ(ReadNomenclatureAttr(QStringLiteral("CL777"), QStringLiteral("1"), true), QString());
}

// The list is written with WriteCache and then read back with LoadNomenclatureFile. What the
// registry holds afterwards shows these rewrites: single quotes in a description become double
// quotes, double quotes in an attribute become two apostrophes, the blank in the name "nhif code"
// becomes an underscore, and the value " 0'0 " is trimmed.
TEST_F(Registry, ApostrophesAndQuotationMarksInDescriptionsAndAttributes)
{
    const auto list =
        MakeList(QStringLiteral("CL006"), {{QStringLiteral("1078"),
                                            QStringLiteral("Обща 'медицина'"),
                                            {{QStringLiteral("nhif_name"), QStringLiteral("Общопрактикуващ \"лекар\"")},
                                             {QStringLiteral("nhif code"), QStringLiteral(" 0'0 ")}}},
                                           {QStringLiteral("1041"),
                                            QStringLiteral("Кардиология"),
                                            {{QStringLiteral("nhif_name"), QStringLiteral("Кардиология")},
                                             {QStringLiteral("nhif_code"), QStringLiteral("05")}}}});
    WriteCache(*list);
    // Through the cache file and back: what the registry holds does not change on the way.
    ASSERT_TRUE(LoadNomenclatureFile(QStringLiteral("CL006"), TMavuNS::ns_Mavu, false));
    const TMavuNomenclature* l = NomenclatureRegistry().GetNomenclatureByName(QStringLiteral("CL006"));
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->GetValue(QStringLiteral("1078")), QStringLiteral("Обща \"медицина\""));
    const TMetaAttrs& meta = *l->GetMetaItems(l->GetKeyIndex(QStringLiteral("1078")));
    EXPECT_EQ(ReadMetaAttr(meta, QStringLiteral("nhif_name")), QStringLiteral("Общопрактикуващ ''лекар''"));
    EXPECT_EQ(ReadMetaAttr(meta, QStringLiteral("nhif_code")), QStringLiteral("0''0"));
    EXPECT_EQ(ReadMetaAttr(meta, QStringLiteral("NHIF_CODE")), QString()) << "attribute names are exact";

    // ReadNhifSpecInfo looks the key up in CL006, which is loaded above. For 1078 the name is the
    // description and nhif_name joined by " / ". For 1041, where the two are equal, the name
    // appears once. An unknown key gives two empty strings.
    const auto [name, code] = ReadNhifSpecInfo(QStringLiteral("1078"));
    EXPECT_EQ(name, QStringLiteral("Обща \"медицина\" / Общопрактикуващ ''лекар''"));
    EXPECT_EQ(code, QStringLiteral("0''0"));
    EXPECT_EQ(ReadNhifSpecInfo(QStringLiteral("1041")),
              std::make_pair(QStringLiteral("Кардиология"), QStringLiteral("05")));
    EXPECT_EQ(ReadNhifSpecInfo(QStringLiteral("9999")), std::make_pair(QString(), QString()));
}

// A file counts as fresh while its age in days is at most the limit. With limit 60, ages 0 and 60
// pass and 61 fails. Limit 0 accepts only a file from today. The fixed date for today keeps the
// result independent of when the test runs.
TEST_F(Registry, CacheFileAgeDecidesByWholeDays)
{
    struct Case
    {
        int ageDays;
        int limit;
        bool fresh;
    };
    const QDate today(2024, 3, 10);
    const Case cases[] = {{0, 60, true},     {60, 60, true}, {61, 60, false}, {180, 180, true},
                          {181, 180, false}, {0, 0, true},   {1, 0, false}};
    for (const Case& c : cases) {
        // Late in the day or early: only the date counts.
        for (const QTime time : {QTime(0, 0, 1), QTime(23, 59, 59)}) {
            const QDateTime modified(today.addDays(-c.ageDays), time);
            EXPECT_EQ(IsNomenclatureFileFresh(modified, c.limit, today), c.fresh) << c.ageDays << "/" << c.limit;
        }
    }
    // These values come from the settings written in SetUp, not from built-in defaults.
    EXPECT_EQ(NomenclatureAgeLimit(TMavuNS::ns_Mavu), 60);
    EXPECT_EQ(NomenclatureAgeLimit(TMavuNS::ns_nHif_RestApi), 180);
}

// Off-line, CL001 (60 days old) loads from its cache and CL002 (61 days old) does not. The request
// for both therefore answers false, while the request for CL001 alone answers true. No download is
// tried for CL002, and GetNomenclatureByName still gives nullptr for it.
TEST_F(Registry, OffLineOnlyFreshFilesLoad)
{
    WriteCache(*MakeList(QStringLiteral("CL001"), {{QStringLiteral("1"), QStringLiteral("мъж"), {}}}), 60);
    WriteCache(*MakeList(QStringLiteral("CL002"), {{QStringLiteral("1"), QStringLiteral("активна"), {}}}), 61);

    QString error;
    EXPECT_FALSE(ReqToNomenclatures(false, QStringLiteral("CL001,CL002"), QString(), QDateTime(), error));
    EXPECT_TRUE(NomenclatureRegistry().FindNomenclature(QStringLiteral("CL001")));
    EXPECT_FALSE(NomenclatureRegistry().FindNomenclature(QStringLiteral("CL002"))) << "stale, and nothing was asked";
    EXPECT_TRUE(ReqToNomenclatures(false, QStringLiteral("CL001"), QString(), QDateTime(), error));
    EXPECT_EQ(NomenclatureRegistry().GetNomenclatureByName(QStringLiteral("CL002")), nullptr);
}

// NCL016 is detected as a fund list, so its cache file gets the .json form. At 100 days old it is
// past the 60-day limit but within 180, and the list is still found under its lower-case name.
TEST_F(Registry, FundFilesAreJsonAndKeepTheirLongerLimit)
{
    WriteCache(
        *MakeList(QStringLiteral("NCL016"),
                  {{QStringLiteral("1"), QStringLiteral("орално"), {{QStringLiteral("code"), QStringLiteral("PO")}}}}),
        100);
    EXPECT_TRUE(app.File(QStringLiteral("Mavu/Nomenclature/NCL016.json")).endsWith(QStringLiteral(".json")));
    ASSERT_TRUE(QFile::exists(app.File(QStringLiteral("Mavu/Nomenclature/NCL016.json"))));
    const TMavuNomenclature* l = NomenclatureRegistry().GetNomenclatureByName(QStringLiteral("ncl016"));
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->GetValue(QStringLiteral("1")), QStringLiteral("орално"));
    EXPECT_EQ(ReadMetaAttr(*l->GetMetaItems(0), QStringLiteral("code")), QStringLiteral("PO"));
}

TEST_F(Registry, DamagedOrLegacyEncodedCacheFiles)
{
    // The folder is created by hand because this file is written directly rather than through
    // WriteCache.
    QDir().mkpath(NomenclatureFolder());
    {
        QFile f(NomenclatureFileName(QStringLiteral("CL004"), TMavuNS::ns_Mavu));
        f.open(QIODevice::WriteOnly);
        f.write("<?xml version=\"1.0\"?><mavu:message xmlns:mavu=\"x\"><mavu:header>");
    }
    // The XML is cut off in the header, so loading fails rather than storing a partial list.
    EXPECT_FALSE(LoadNomenclatureFile(QStringLiteral("CL004"), TMavuNS::ns_Mavu, false));

    // A file of an older installation in the 8-bit code page.
    const QString file =
        WriteCache(*MakeList(QStringLiteral("CL041"), {{QStringLiteral("1"), QStringLiteral("Благоевград"), {}}}));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    f.close();
    // The text is re-encoded to windows-1251. Loading must still give back the same Cyrillic
    // description, which shows that the loader accepts the older encoding besides UTF-8.
    QStringEncoder legacy("windows-1251");
    ASSERT_TRUE(legacy.isValid());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(legacy.encode(text));
    f.close();
    ASSERT_TRUE(LoadNomenclatureFile(QStringLiteral("CL041"), TMavuNS::ns_Mavu, false));
    EXPECT_EQ(NomenclatureRegistry().GetNomenclatureByName(QStringLiteral("CL041"))->GetValue(QStringLiteral("1")),
              QStringLiteral("Благоевград"));
}

// LoadList replaces everything in lines, which is why the old line is gone after the first call.
// With keys 3, 1, 2 and no key 0, it adds a placeholder "( Не е избрано )" with ID 0 in front.
// When key 0 exists, as in 0, 5, 7, that entry takes ID 0 and no placeholder is added. With false
// as the third argument, IDs follow position (5 becomes 0, 7 becomes 1) and no placeholder appears
// either.
TEST(LoadListTest, IdsAscendWithThePlaceholderOnlyWithoutIdZero)
{
    auto ids = [](const QList<TListLine>& lines) {
        std::vector<qint64> v;
        for (const TListLine& l : lines)
            v.push_back(l.Info.ID);
        return v;
    };
    auto make = [](std::initializer_list<const char*> keys) {
        std::vector<nomtest::TFixtureEntry> entries;
        for (const char* k : keys)
            entries.push_back({QString::fromLatin1(k), QStringLiteral("Име ") + QString::fromLatin1(k), {}});
        return ConvertNomenclature(*MakeList(QStringLiteral("CL777"), entries));
    };
    // The one existing line is there to show that LoadList does not append to what lines already
    // holds.
    QList<TListLine> lines{{QStringLiteral("стар ред"), {}}};

    // The stored list is ordered by key already; LoadList orders what reaches it (keys that are not numbers use
    // their position).
    LoadList(lines, make({"3", "1", "2"}).get(), true);
    EXPECT_EQ(ids(lines), (std::vector<qint64>{0, 1, 2, 3}));
    EXPECT_EQ(lines.at(0).Text, QStringLiteral("( Не е избрано )"));
    EXPECT_EQ(lines.at(0).Info.SysCode, QStringLiteral("( Не е избрано )"));
    EXPECT_EQ(lines.at(3).Info.SysCode, QStringLiteral("3"));
    EXPECT_EQ(lines.at(3).Text, QStringLiteral("Име 3"));

    LoadList(lines, make({"0", "5", "7"}).get(), true);
    EXPECT_EQ(ids(lines), (std::vector<qint64>{0, 5, 7}));
    EXPECT_EQ(lines.at(0).Text, QStringLiteral("Име 0"));

    LoadList(lines, make({"5", "7"}).get(), false);
    EXPECT_EQ(ids(lines), (std::vector<qint64>{0, 1})) << "by position: the first item has ID 0";
    EXPECT_EQ(lines.at(0).Info.SysCode, QStringLiteral("5"));

    // The stored order is 2, 10, x, so x gets ID 2 from its position. When the lines are sorted by
    // ID, x with ID 2 lands before key 2. A null list leaves only the placeholder.
    LoadList(lines, make({"10", "x", "2"}).get(), true);
    // The stored order is 2, 10, x: 'x' takes its position 2 as its ID.
    EXPECT_EQ(ids(lines), (std::vector<qint64>{0, 2, 2, 10}));
    EXPECT_EQ(lines.at(1).Info.SysCode, QStringLiteral("x")) << "an equal ID goes before the earlier line";

    LoadList(lines, nullptr, true);
    EXPECT_EQ(ids(lines), (std::vector<qint64>{0}));
}

// With true, letters that have a look-alike in the other alphabet are turned into Latin, the text
// is lowercased and blanks are trimmed. In "гел" only that one letter changes. With false the
// mapping goes the other way, and letters without a look-alike, such as s, u and l, stay as they
// are.
TEST(ReplaceChars, LookAlikeLettersBothWays)
{
    EXPECT_EQ(replaceChars(QStringLiteral("  Tаblet "), true), QStringLiteral("tablet"));
    EXPECT_EQ(replaceChars(QStringLiteral("САРСЕТ"), true), QStringLiteral("capcet"));
    EXPECT_EQ(replaceChars(QStringLiteral("Capsule"), false), QStringLiteral("сарsulе"));
    EXPECT_EQ(replaceChars(QStringLiteral("гел"), true), QStringLiteral("г") + QLatin1Char('e') + QStringLiteral("л"));
}

// The catalogue has 119 rows in strictly ascending ID order, and every row has a name. Name lookup
// ignores case ("cl035"). An ID outside the catalogue, such as CL031, gives an empty name. Every
// ID in the startup set (14 IDs) and the rebuild set (16 IDs) must be named in the catalogue.
TEST(Catalogue, HundredNineteenRowsInIdentifierOrderAndTheFixedSets)
{
    const auto rows = NomenclatureCatalogue();
    ASSERT_EQ(rows.size(), 119u);
    for (size_t i = 1; i < rows.size(); ++i)
        EXPECT_LT(rows[i - 1].ID, rows[i].ID);
    for (const TNomenclatureInfo& row : rows)
        EXPECT_FALSE(row.Name.isEmpty()) << row.ID.toStdString();
    EXPECT_EQ(NomenclatureCatalogueName(QStringLiteral("cl035")), QStringLiteral("Форма на дозировка"));
    EXPECT_EQ(NomenclatureCatalogueName(QStringLiteral("CL999")),
              QStringLiteral("Код за грешка при комуникация с НЗИС"));
    EXPECT_EQ(NomenclatureCatalogueName(QStringLiteral("CL031")), QString());
    for (const QString& set : {StartupNomenclatures(), RebuildSetNomenclatures()})
        for (const QString& id : set.split(u','))
            EXPECT_FALSE(NomenclatureCatalogueName(id).isEmpty()) << id.toStdString();
    EXPECT_EQ(StartupNomenclatures().count(u',') + 1, 14);
    EXPECT_EQ(RebuildSetNomenclatures().count(u',') + 1, 16);
}

TEST_F(Registry, RebuildWithoutNamesAnswersFalseAndTouchesNothing)
{
    const QString file =
        WriteCache(*MakeList(QStringLiteral("CL001"), {{QStringLiteral("1"), QStringLiteral("мъж"), {}}}));
    ASSERT_TRUE(LoadNomenclatureFile(QStringLiteral("CL001"), TMavuNS::ns_Mavu, false));
    EXPECT_FALSE(RebuildNomenclatures(QString()));
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_FALSE(QFile::exists(file + QStringLiteral(".arh")));
    EXPECT_TRUE(NomenclatureRegistry().FindNomenclature(QStringLiteral("CL001")));
}

// Off-line, the rebuild still renames the cache file to .arh and drops the list from the registry.
// No download is possible, so the list stays missing and the call answers false.
TEST_F(Registry, RebuildOffLineArchivesTheFileAndLeavesTheListMissing)
{
    const QString file =
        WriteCache(*MakeList(QStringLiteral("CL001"), {{QStringLiteral("1"), QStringLiteral("мъж"), {}}}));
    ASSERT_TRUE(LoadNomenclatureFile(QStringLiteral("CL001"), TMavuNS::ns_Mavu, false));
    EXPECT_FALSE(RebuildNomenclatures(QStringLiteral("CL001")));
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(QFile::exists(file + QStringLiteral(".arh")));
    EXPECT_FALSE(NomenclatureRegistry().FindNomenclature(QStringLiteral("CL001")));
}

// Country keys are matched exactly, so "bg" finds nothing. The error-text hook reads CL999 from
// its cache file, and a list with no cache, CL998, gives an empty text.
TEST_F(Registry, CountryLookupAndTheErrorTextHook)
{
    InstallNomenclatures();
    WriteCache(*MakeList(QStringLiteral("CL005"), {{QStringLiteral("BG"), QStringLiteral("България"), {}}}));
    WriteCache(*MakeList(QStringLiteral("CL999"), {{QStringLiteral("E100"), QStringLiteral("Невалиден подпис"), {}}}));
    EXPECT_EQ(ReadCountryInfo(QStringLiteral("BG")).name, QStringLiteral("България"));
    EXPECT_EQ(ReadCountryInfo(QStringLiteral("BG")).key, QStringLiteral("BG"));
    EXPECT_EQ(ReadCountryInfo(QStringLiteral("bg")).name, QString());
    EXPECT_EQ(RegistryCodeListLookup().LookupValue(QStringLiteral("CL999"), QStringLiteral("E100")),
              QStringLiteral("Невалиден подпис"));
    EXPECT_EQ(RegistryCodeListLookup().LookupValue(QStringLiteral("CL998"), QStringLiteral("W1")), QString());
}

// On-line with no national host configured (the shipped default): looking up an error text must neither
// download (that download's failure would need an error text itself) nor give an empty text.
TEST_F(Registry, ErrorTextsNeverDownloadAndFallBackToTheAnswer)
{
    // The registry is installed as the error-text lookup and the workstation counts as on-line,
    // but no national host is set. The log file serves as the sign of whether an exchange was
    // attempted.
    InstallNomenclatures();
    TRegistryServices registry;
    TScopedAppServices installed(registry);
    SetAssumedOnline(true);
    const QString log = app.File(QStringLiteral("logs/I0xx.log"));

    // Neither lookup downloads anything, so both give an empty text, and the exchange log is never
    // created.
    EXPECT_EQ(RegistryCodeListLookup().LookupValue(QStringLiteral("CL999"), QStringLiteral("E100")), QString());
    EXPECT_EQ(RegistryCodeListLookup().LookupValue(QStringLiteral("cl998"), QStringLiteral("W1")), QString());
    EXPECT_FALSE(QFile::exists(log)) << "an error-text lookup tried an exchange";

    // A cache file of any age serves.
    WriteCache(*MakeList(QStringLiteral("CL999"), {{QStringLiteral("E100"), QStringLiteral("Невалиден подпис"), {}}}),
               400);
    EXPECT_EQ(RegistryCodeListLookup().LookupValue(QStringLiteral("CL999"), QStringLiteral("E100")),
              QStringLiteral("Невалиден подпис"));

    // An exchange that is refused for the missing host answers once, in the log and as an error answer whose
    // text names the setting.
    QString error;
    // The download of CL001 is refused because the host is missing. The request for CL999 succeeds
    // from the list already held. The request for CL002 fails, and its error text names the
    // setting to fill in.
    EXPECT_FALSE(DownloadNomenclatures(QStringLiteral("CL001")));
    EXPECT_TRUE(ReqToNomenclatures(false, QStringLiteral("CL999"), QString(), QDateTime(), error));
    EXPECT_FALSE(ReqToNomenclatures(false, QStringLiteral("CL002"), QString(), QDateTime(), error));
    EXPECT_TRUE(error.contains(QStringLiteral("[endpoints] apiHost в pSettings.ini"))) << error.toStdString();
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Two timed entries are expected in the log for the whole block.
    EXPECT_EQ(QString::fromUtf8(f.readAll()).count(QStringLiteral("* time : ")), 2);
    // On-line is switched off again here because that setting outlives this test.
    SetAssumedOnline(false);
}

// These URLs are refused: one with an empty host, a bare scheme, one with a blank inside the host,
// and any plain-http URL, loopback included. An https URL is accepted on a loopback address with a
// port as well as on a named host with a path. Every refusal text ends with the setting to fix.
TEST(EndpointCheck, HostsThatCannotBeReachedAreRefusedWithTheirSetting)
{
    struct Case
    {
        QString url;
        bool refused;
    };
    const Case cases[] = {
        {QStringLiteral("https:///v2/nomenclatures/all/get"), true},
        {QStringLiteral("https://"), true},
        {QStringLiteral("https://nat ional.host/v2/nomenclatures/all/get"), true},
        {QStringLiteral("http://127.0.0.1:4000/v2/nomenclatures/all/get"), true},
        {QStringLiteral("https://127.0.0.1:4000/v2/nomenclatures/all/get"), false},
        {QStringLiteral("https://api.example.bg/nhis/v2/nomenclatures/all/get"), false},
    };
    for (const Case& c : cases) {
        const QString problem = ExchangeUrlProblem(c.url, TMavuNS::ns_Mavu, false);
        EXPECT_EQ(!problem.isEmpty(), c.refused) << c.url.toStdString() << " " << problem.toStdString();
        if (c.refused) {
            EXPECT_TRUE(problem.endsWith(QStringLiteral("[endpoints] apiHost в pSettings.ini.")))
                << problem.toStdString();
        }
    }

    // The configured host itself: empty, with a scheme, with blanks; the key follows kind and environment.
    struct HostCase
    {
        QString host;
        TMavuNS kind;
        bool test;
        QString expected; // empty: accepted
    };
    const HostCase hosts[] = {
        {QString(), TMavuNS::ns_Mavu, false,
         QStringLiteral(
             "Не е зададен адресът на националната система: попълнете [endpoints] apiHost в pSettings.ini.")},
        {QStringLiteral("  "), TMavuNS::ns_Mavu, true,
         QStringLiteral(
             "Не е зададен адресът на националната система: попълнете [endpoints] apiHostTest в pSettings.ini.")},
        {QString(), TMavuNS::ns_nHif_RestApi, false,
         QStringLiteral("Не е зададен адресът на НЗОК: попълнете [endpoints] fundApiHost в pSettings.ini.")},
        {QStringLiteral("https://"), TMavuNS::ns_nHif_RestApiXml, true,
         QStringLiteral("Адресът на НЗОК (https://) е неправилен: поправете [endpoints] fundApiHostTest в "
                        "pSettings.ini.")},
        {QStringLiteral("api host.bg"), TMavuNS::ns_Mavu, false,
         QStringLiteral("Адресът на националната система (api host.bg) е неправилен: поправете [endpoints] apiHost в "
                        "pSettings.ini.")},
        {QStringLiteral("127.0.0.1:4000/nhis"), TMavuNS::ns_Mavu, false, QString()},
    };
    for (const HostCase& c : hosts) {
        TMavuNSInfo ns;
        ns.TypeNS = c.kind;
        (c.test ? ns.UriForTest : ns.Uri) = c.host;
        EXPECT_EQ(EndpointProblem(ns, c.test), c.expected) << c.host.toStdString();
    }
}

// The refusal is an error answer like the library's: DetectError shows it, and a missing description falls back
// to the code and reason instead of an empty "error :".
TEST(EndpointCheck, RefusalReadsAsAnErrorAnswer)
{
    InstallNomenclatures();
    TRegistryServices registry;
    TScopedAppServices installed(registry);
    SetLastExchangeKind(TMavuNS::ns_Mavu);
    // The refusal is built as an error answer of the given message type. It carries the
    // description text and, in its reason, the name of the setting.
    const auto answer = BuildRefusal(QStringLiteral("TMavuMessage_N"), QStringLiteral("Не е зададен адресът"),
                                     QStringLiteral("apiHost"));
    QString text;
    ASSERT_TRUE(DetectError(answer.get(), text));
    EXPECT_TRUE(text.contains(QStringLiteral("error : Не е зададен адресът\r\n"))) << text.toStdString();

    auto* contents = answer->ContentsAs<TMavuContent_ErrorRes>();
    ASSERT_NE(contents, nullptr);
    // With the description cleared, DetectError still reports the error, now as the code E001
    // followed by the reason "[endpoints] apiHost", instead of an empty "error :" line.
    contents->fError->GetError(0)->fDescription.clear();
    ASSERT_TRUE(DetectError(answer.get(), text));
    EXPECT_TRUE(text.contains(QStringLiteral("error : E001: [endpoints] apiHost\r\n"))) << text.toStdString();
}

} // namespace
