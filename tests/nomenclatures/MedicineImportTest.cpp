// The medicine import into a real database made by the schema tool ("Initial"), from lists built like the
// national system's CL009 / CL026 / CL010; the CL010 → CL035 matching on its own.
#include "nomenclatures/MedicineImport.h"

#include "AppFolder.h"
#include "NomenclatureFixtures.h"
#include "common/Connectivity.h"
#include "common/Errors.h"
#include "db/FBConnection.h"
#include "db/FBDatabase.h"
#include "db/Sql.h"
#include "messages/CodeListRows.h"

#include <QDir>

namespace {

// Every test here runs off-line unless it says otherwise.
const auto* const kOffline = ::testing::AddGlobalTestEnvironment(testsupport::OfflineEnvironment());

using nomtest::MakeList;
using testsupport::ScopedAppDir;

// Builds a six-form CL035 whose Bulgarian text is the same for every entry, so only the
// DescriptionEn attribute tells the forms apart; key 90 has an empty English text. The caller owns
// the returned list.
std::unique_ptr<TMavuNomenclature> CL035()
{
    auto e = [](const char* key, const char* en) {
        return nomtest::TFixtureEntry{QString::fromLatin1(key),
                                      QStringLiteral("форма"),
                                      {{QStringLiteral("DescriptionEn"), QString::fromUtf8(en)}}};
    };
    return ConvertNomenclature(*MakeList(QStringLiteral("CL035"), {e("1", "Tablet"), e("4", "Capsule"), e("19", "Drop"),
                                                                   e("7", "Cream"), e("71", "Solution"), e("90", "")}));
}

// Keys 0, 332 and 527 get a fixed form whatever their English, even forms 46 and 8, which this
// CL035 lacks. Otherwise the matcher tries the whole English text, trimmed and ignoring case. It
// then tries the parts split at a slash, a comma or blanks, first part first. Last it looks for a
// form whose English the text contains. No match gives an empty string, and empty English finds
// nothing, not even key 90.
TEST(CL035Matching, FiveSteps)
{
    const auto cl035 = CL035();
    const TCL035Matcher matcher(cl035.get());
    struct Case
    {
        const char* key;
        const char* en;
        const char* form;
    };
    const Case cases[] = {
        {"0", "Anything", "1"}, // fixed answers
        {"332", "Capsule", "46"},
        {"527", "", "8"},
        {"10", "Tablet", "1"}, // the whole text
        {"11", "  TABLET ", "1"},
        {"12", "Tаblеt", "1"},                // Cyrillic а and е
        {"13", "Capsule/Tablet", "4"},        // split at the slash, the first part first
        {"14", "Cream, Tablet", "7"},         // split at the comma
        {"15", "Oral Drop", "19"},            // split at blanks
        {"16", "Solutionforinjection", "71"}, // contained
        {"17", "Powder for inhalation", ""},  // nothing
        {"18", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matcher.Find(QString::fromLatin1(c.key), QString::fromUtf8(c.en)).toStdString(), c.form)
            << c.key << " " << c.en;
}

// One installation, with its database, is made for the whole suite. Each test therefore starts by
// emptying MEDICINE and reloading CL035 instead of making a new database.
class MedicineImport : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        sApp = new ScopedAppDir();
        SetAssumedOnline(false);
        apptest::CreateInstallation(*sApp);
    }
    static void TearDownTestSuite()
    {
        TFBConnection::InstanceFree();
        delete sApp;
        sApp = nullptr;
    }
    void SetUp() override
    {
        // If the suite set-up could not make the database, every test stops here instead of
        // failing later on SQL.
        ASSERT_TRUE(QFile::exists(sApp->File(QStringLiteral("data/ZORVIK_P.FDB"))));
        ExecQuery(QStringLiteral("DELETE FROM MEDICINE"));
        NomenclatureRegistry().Clear();
        // CL035 goes straight into the registry with only forms 1 and 4, which the CL010 import
        // then matches by English text.
        StoreNomenclature(
            NomenclatureRegistry(),
            *MakeList(QStringLiteral("CL035"), {{QStringLiteral("1"),
                                                 QStringLiteral("таблетка"),
                                                 {{QStringLiteral("DescriptionEn"), QStringLiteral("Tablet")}}},
                                                {QStringLiteral("4"),
                                                 QStringLiteral("капсула"),
                                                 {{QStringLiteral("DescriptionEn"), QStringLiteral("Capsule")}}}}));
    }

    // Five products exercise the import rules. 1001 has every known attribute plus one that no
    // column takes, and 1002 has a package text that starts with a number. 1003 is marked narcotic
    // in upper case, 1004 has no form_id, and the last entry has no key. Only "TRUE" is skipped,
    // so is_narcotic is read without regard to case.
    static std::unique_ptr<TNomenclature> CL009()
    {
        auto product = [](const char* key, const QString& name, std::vector<std::pair<QString, QString>> meta) {
            return nomtest::TFixtureEntry{QString::fromLatin1(key), name, std::move(meta)};
        };
        return MakeList(
            QStringLiteral("CL009"),
            {product("1001", QStringLiteral("Аналгин 500 mg"),
                     {{QStringLiteral("form_id"), QStringLiteral("10")},
                      {QStringLiteral("INN_CODE"), QStringLiteral("metamizole")}, // letter case of the name ignored
                      {QStringLiteral("atc"), QStringLiteral("N02BB02")},
                      {QStringLiteral("form"), QStringLiteral("таблетка")},
                      {QStringLiteral("permit_owner"), QStringLiteral("Тест'фарма \"АД\"")},
                      {QStringLiteral("package"), QStringLiteral("20")},
                      {QStringLiteral("is_narcotic"), QStringLiteral("false")},
                      {QStringLiteral("quantity"), QStringLiteral("500 mg")},
                      {QStringLiteral("unknown_attribute"), QStringLiteral("x")}}),
             product("1002", QStringLiteral("Амоксицилин 'Тест'"),
                     {{QStringLiteral("form_id"), QStringLiteral("20")},
                      {QStringLiteral("package"), QStringLiteral("30 x 1")},
                      {QStringLiteral("is_narcotic"), QStringLiteral("False")}}),
             product("1003", QStringLiteral("Морфин"),
                     {{QStringLiteral("form_id"), QStringLiteral("332")},
                      {QStringLiteral("is_narcotic"), QStringLiteral("TRUE")}}),
             product("1004", QStringLiteral("Сироп"), {{QStringLiteral("package"), QStringLiteral("1")}}),
             product("", QString(), {})});
    }

    // Returns the named columns of the MEDICINE row with that ID, in the order asked. A missing
    // row gives an empty list, which the tests use to show a row was not written.
    static QVariantList Row(int id, const QString& columns)
    {
        auto q = OpenQuery(QStringLiteral("SELECT %1 FROM MEDICINE WHERE ID = :ID").arg(columns),
                           TParamList{{QStringLiteral("ID"), id}});
        QVariantList values;
        if (!q->Eof())
            for (int i = 0; i < q->FieldsCount(); ++i)
                values.append(q->Field(i));
        q->Release();
        return values;
    }
    // The condition is pasted into the SQL as it stands; the default 1 = 1 counts every row.
    static int Count(const QString& where = QStringLiteral("1 = 1"))
    {
        return ReadQueryValue(QStringLiteral("SELECT COUNT(*) FROM MEDICINE WHERE ") + where).toInt();
    }

    static ScopedAppDir* sApp;
};

ScopedAppDir* MedicineImport::sApp = nullptr;

TEST_F(MedicineImport, ProductsFormsAndFundCodes)
{
    // A narcotic product from an earlier import stays, inactive.
    ExecQuery(QStringLiteral("INSERT INTO MEDICINE (ID, NAME, \"Active\") VALUES (1003, 'Морфин', 1)"));

    const TImportResult products = SaveData(*CL009());
    EXPECT_TRUE(products.Imported);
    EXPECT_EQ(products.Entries, 5);
    EXPECT_EQ(products.Statements, 3);
    EXPECT_EQ(products.Skipped, 2); // the narcotic one and the empty entry

    // In PERMIT_OWNER the double quotes of Тест'фарма "АД" come out single, while in 1002's NAME
    // below the single quotes come out double. A package of 20 fills both PACKAGE and
    // PACKAGE_DESCRIPTION, and DIVISIBLE stays 0 until the fund list sets it.
    EXPECT_EQ(Row(1001, QStringLiteral("NAME, FORM_ID, INN, ATC, FORM, PERMIT_OWNER, PACKAGE, PACKAGE_DESCRIPTION, "
                                       "QUANTITY, DIVISIBLE, \"Active\"")),
              (QVariantList{QStringLiteral("Аналгин 500 mg"), 10, QStringLiteral("metamizole"),
                            QStringLiteral("N02BB02"), QStringLiteral("таблетка"), QStringLiteral("Тест'фарма 'АД'"),
                            20, QStringLiteral("20"), QStringLiteral("500 mg"), 0, 1}));
    // The package text "30 x 1" gives PACKAGE 30 from its leading number and is kept whole in
    // PACKAGE_DESCRIPTION; 1004, which has no form_id, gets FORM_ID 0.
    EXPECT_EQ(Row(1002, QStringLiteral("NAME, PACKAGE, PACKAGE_DESCRIPTION, FORM_ID")),
              (QVariantList{QStringLiteral("Амоксицилин \"Тест\""), 30, QStringLiteral("30 x 1"), 20}));
    EXPECT_EQ(Row(1004, QStringLiteral("FORM_ID")), QVariantList{0});
    EXPECT_EQ(Row(1003, QStringLiteral("\"Active\"")), QVariantList{0});

    // CL026 links fund codes to products through the cl009 attribute, whose name is matched in
    // either case. A0011 sets NHIF_CODE and DIVISIBLE on 1001, while A9999 names product 555,
    // which is not in the table.
    const TImportResult fund = SaveData(*MakeList(
        QStringLiteral("CL026"),
        {{QStringLiteral("A0011"),
          QStringLiteral("Аналгин"),
          {{QStringLiteral("divisible"), QStringLiteral("1")}, {QStringLiteral("cl009"), QStringLiteral("1001")}}},
         {QStringLiteral("A9999"),
          QStringLiteral("Непознат"),
          {{QStringLiteral("divisible"), QStringLiteral("1")}, {QStringLiteral("CL009"), QStringLiteral("555")}}}}));
    EXPECT_EQ(fund.Statements, 2);
    EXPECT_EQ(Row(1001, QStringLiteral("DIVISIBLE, NHIF_CODE")), (QVariantList{1, QStringLiteral("A0011")}));
    EXPECT_EQ(Count(), 4) << "a fund code for an unknown product changes nothing";
    EXPECT_EQ(Count(QStringLiteral("NHIF_CODE IS NOT NULL")), 1);

    // FORM_ID 332 on 1004 lets the fixed answer for CL010 key 332 apply. Each CL010 key is a
    // FORM_ID, and its matched form goes into DEFAULT_DOSAGE_FORM_ID of the products with that
    // FORM_ID. Key 10 (attribute name in lower case) gives 1 for 1001, key 20 gives 4 for 1002 by
    // its first part "Capsule", and key 332 gives 46 for 1004.
    ExecQuery(QStringLiteral("UPDATE MEDICINE SET FORM_ID = 332 WHERE ID = 1004"));
    const TImportResult forms = SaveData(*MakeList(
        QStringLiteral("CL010"), {{QStringLiteral("10"),
                                   QStringLiteral("таблетка"),
                                   {{QStringLiteral("descriptionen"), QStringLiteral("Tаblet")}}},
                                  {QStringLiteral("20"),
                                   QStringLiteral("капсула"),
                                   {{QStringLiteral("DescriptionEn"), QStringLiteral("Capsule/Tablet")}}},
                                  {QStringLiteral("332"),
                                   QStringLiteral("инжекционен разтвор"),
                                   {{QStringLiteral("DescriptionEn"), QStringLiteral("Solution for injection")}}},
                                  {QStringLiteral("40"),
                                   QStringLiteral("прах"),
                                   {{QStringLiteral("DescriptionEn"), QStringLiteral("Powder")}}}}));
    EXPECT_TRUE(forms.Imported);
    EXPECT_EQ(forms.Statements, 3);
    EXPECT_EQ(forms.Unmatched, 1) << "Powder has no dosage form: skipped and counted";
    EXPECT_EQ(Row(1001, QStringLiteral("DEFAULT_DOSAGE_FORM_ID")), QVariantList{1});
    EXPECT_EQ(Row(1002, QStringLiteral("DEFAULT_DOSAGE_FORM_ID")), QVariantList{4});
    EXPECT_EQ(Row(1004, QStringLiteral("DEFAULT_DOSAGE_FORM_ID")), QVariantList{46});
}

TEST_F(MedicineImport, AListTheDatabaseRefusesHalfwayLeavesTheTableAsItWas)
{
    ASSERT_TRUE(SaveData(*CL009()).Imported);
    const int active = Count(QStringLiteral("\"Active\" = 1"));
    // Three rows are active after the first import (1001, 1002 and 1004), because the narcotic and
    // keyless entries are skipped.
    ASSERT_EQ(active, 3);

    // The too-long name comes after a new product and a rename in the list. The expectations below
    // therefore check that the whole import, including the deactivation of earlier rows, is
    // undone.
    auto broken = MakeList(QStringLiteral("CL009"),
                           {{QStringLiteral("2001"), QStringLiteral("Нов продукт"), {}},
                            {QStringLiteral("1001"), QStringLiteral("Аналгин с ново име"), {}},
                            {QStringLiteral("2002"), QString(2000, u'x'), {}}}); // longer than NAME allows
    // The log is removed first so that its presence afterwards shows this failure wrote it.
    QFile::remove(sApp->File(QStringLiteral("logs/SqlErrors.log")));
    EXPECT_THROW(SaveData(*broken), EDatabaseError);

    EXPECT_EQ(Count(QStringLiteral("\"Active\" = 1")), active) << "the deactivation was rolled back";
    EXPECT_EQ(Count(), 3);
    EXPECT_EQ(Row(1001, QStringLiteral("NAME")), QVariantList{QStringLiteral("Аналгин 500 mg")});
    EXPECT_TRUE(Row(2001, QStringLiteral("NAME")).isEmpty());
    EXPECT_TRUE(QFile::exists(sApp->File(QStringLiteral("logs/SqlErrors.log"))));

    // The connection is usable afterwards and the next import goes through.
    EXPECT_TRUE(SaveData(*CL009()).Imported);
}

// CL013 has no row class for the import, so SaveData reports Imported false and writes no row.
TEST_F(MedicineImport, ListsWithoutARowClassAreIgnored)
{
    const TImportResult r =
        SaveData(*MakeList(QStringLiteral("CL013"), {{QStringLiteral("1"), QStringLiteral("x"), {}}}));
    EXPECT_FALSE(r.Imported);
    EXPECT_EQ(Count(), 0);
}

// ConvertTo fills the row's fields from the entry's attributes by name, ignoring case, and trims
// the values. It turns a blank in a name into an underscore, and a double quote in a value comes
// out as two single quotes.
TEST(MedicineRows, ConvertToFillsPropertiesByNameWithoutRegardToCase)
{
    TCL026_Row row;
    auto list = MakeList(QStringLiteral("CL026"),
                         {{QStringLiteral("A1"),
                           QStringLiteral("Име"),
                           {{QStringLiteral("DIVISIBLE"), QStringLiteral(" 1 ")},
                            {QStringLiteral("target disease"), QStringLiteral("J01")}, // blank turned into "_"
                            {QStringLiteral("cl009"), QStringLiteral("Те\"ст")}}}});
    // No attribute sets fQuantity, so only a reset inside ConvertTo can empty it.
    row.fQuantity = QStringLiteral("left over from the previous entry");
    ASSERT_TRUE(ConvertTo(*list->fEntry->GetEntry(0), row));
    EXPECT_EQ(row.fKey, QStringLiteral("A1"));
    EXPECT_EQ(row.fDivisible, QStringLiteral("1"));
    EXPECT_EQ(row.fTarget_disease, QStringLiteral("J01"));
    EXPECT_EQ(row.fCL009, QStringLiteral("Те''ст"));
    EXPECT_EQ(row.fQuantity, QString()) << "reset before filling";

    // An entry without a key makes ConvertTo return false before it touches the row, so fKey still
    // holds A1.
    auto empty = MakeList(QStringLiteral("CL026"), {{QString(), QStringLiteral("само описание"), {}}});
    EXPECT_FALSE(ConvertTo(*empty->fEntry->GetEntry(0), row));
    EXPECT_EQ(row.fKey, QStringLiteral("A1"));
}

} // namespace
