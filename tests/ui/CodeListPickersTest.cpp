// The code-list pickers over small code lists written as cache files in the set-up and read through the real
// registry: preselection of the given code, the settlement picker's levels and filter, accept rules, records,
// CSV export. Runs unattended (message boxes take their default answer) and off-line.
#include "ui/CodeListPickers.h"

#include "NomenclatureFixtures.h"
#include "TestSupport.h"
#include "ui/FileDialog.h"
#include "ui/Interaction.h"
#include "ui/MessageBox.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// Every test here runs off-line unless it says otherwise.
const auto* const kOffline = ::testing::AddGlobalTestEnvironment(testsupport::OfflineEnvironment());

using nomtest::MakeList;
using nomtest::WriteCache;

// Every test starts unattended. It drains recorded message texts and proposed file names, clears
// the registry, and writes six small code lists as cache files into its own application folder.
class CodeListPickers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetInteraction(TInteraction::ti_Unattended);
        // Called only to discard records left by an earlier test, so that later Take calls in this
        // test see only this test's texts and names.
        TMessageBox::TakeShownTexts();
        TFileDialog::TakeProposedNames();
        // Cleared before the caches are written, so a list loaded by an earlier test cannot answer
        // in place of the fresh cache file.
        NomenclatureRegistry().Clear();
        nomtest::WriteSettings(app);
        // The apostrophe becomes a quotation mark in the registry, which the export must double.
        WriteCache(*MakeList(QStringLiteral("CL005"), {{QStringLiteral("BG"), QStringLiteral("България"), {}},
                                                       {QStringLiteral("CI"), QStringLiteral("Кот д'Ивоар"), {}},
                                                       {QStringLiteral("GR"), QStringLiteral("Гърция"), {}}}));
        // Region keys are used by the health-insurance-region test. Their order matters: 0216
        // comes before 1601.
        WriteCache(*MakeList(QStringLiteral("CL029"),
                             {{QStringLiteral("0101"), QStringLiteral("Благоевград, Благоевград"), {}},
                              {QStringLiteral("0216"), QStringLiteral("Бургас, Айтос"), {}},
                              {QStringLiteral("1601"), QStringLiteral("Пловдив, Асеновград"), {}},
                              {QStringLiteral("1602"), QStringLiteral("Пловдив, Брезово"), {}}}));
        // Six settlements: four in the Blagoevgrad region across three municipalities, and one
        // each elsewhere. The count label of the settlement tests always shows six.
        WriteCache(*MakeList(
            QStringLiteral("CL044"),
            {{QStringLiteral("00151"), QStringLiteral("с. Абланица, общ. Хаджидимово, обл. Благоевград"), {}},
             {QStringLiteral("02676"), QStringLiteral("с. Бачево, общ. Разлог, обл. Благоевград"), {}},
             {QStringLiteral("04279"), QStringLiteral("гр. Благоевград, общ. Благоевград, обл. Благоевград"), {}},
             {QStringLiteral("12345"), QStringLiteral("с. Бистрица, общ. Благоевград, обл. Благоевград"), {}},
             {QStringLiteral("56784"), QStringLiteral("гр. Пловдив, общ. Пловдив, обл. Пловдив"), {}},
             {QStringLiteral("68134"), QStringLiteral("гр. София, общ. Столична, обл. София (столица)"), {}}}));
        // The first speciality carries meta attributes that appear as a column and in
        // TSpecialityInfo; the second has none.
        WriteCache(
            *MakeList(QStringLiteral("CL006"), {{QStringLiteral("1001"),
                                                 QStringLiteral("Кардиология"),
                                                 {{QStringLiteral("nhif_code"), QStringLiteral("05")},
                                                  {QStringLiteral("nhif_name"), QStringLiteral("Кардиология (НЗОК)")}}},
                                                {QStringLiteral("1002"), QStringLiteral("Неврология"), {}}}));
        // Entry 5 carries a DescriptionEn meta, read back as NameInLatin; entry 12 has none.
        WriteCache(
            *MakeList(QStringLiteral("CL035"), {{QStringLiteral("5"),
                                                 QStringLiteral("таблетка"),
                                                 {{QStringLiteral("DescriptionEn"), QStringLiteral("tabuletta")}}},
                                                {QStringLiteral("12"), QStringLiteral("капка"), {}}}));
        WriteCache(*MakeList(QStringLiteral("CL010"), {{QStringLiteral("7"),
                                                        QStringLiteral("капсула"),
                                                        {{QStringLiteral("DescriptionEn"), QStringLiteral("capsula")},
                                                         {QStringLiteral("plural"), QStringLiteral("капсули")}}}}));
    }
    // Clears again so that lists loaded here do not leak into the next test.
    void TearDown() override { NomenclatureRegistry().Clear(); }

    // Watches the picker's model from here on, rebuilds it under the watch and shows the window.
    template <class TView> TView& Show(std::unique_ptr<TView> view)
    {
        // The tester is attached before SetSql so that the rebuild SetSql causes is itself
        // checked. Fatal mode stops the test at the first model inconsistency.
        fTesters.push_back(std::make_unique<QAbstractItemModelTester>(
            &view->Tree()->Model(), QAbstractItemModelTester::FailureReportingMode::Fatal));
        view->Tree()->SetSql(QString());
        // A fixed size, so the visibility checks through visualRect do not depend on the default
        // window size.
        view->resize(900, 600);
        view->show();
        // Waits until the window is on screen; before that, visual rectangles are not meaningful.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        TView& ref = *view;
        // The fixture keeps the view alive for the whole test. The returned reference stays valid
        // because moving the unique_ptr does not move the view.
        fViews.push_back(std::move(view));
        return ref;
    }

    // Looks a node up by caption anywhere in the storage; tests compare the answer with nullptr
    // for a caption that is not there.
    static TNodeTree* Node(TTreeBox& box, const QString& caption) { return box.Tree()->Storage().FindNode(caption); }
    // The first child of the storage's hidden root: the visible top node whose caption names the
    // code list.
    static TNodeTree* Root(TTreeBox& box) { return box.Tree()->Storage().Root().FirstChild(); }
    // True only when the node has a model index and a visible rectangle; a node under a collapsed
    // branch has no valid rectangle.
    static bool IsShown(TTreeBox& box, const TNodeTree* node)
    {
        const QModelIndex index = box.Tree()->Model().IndexOf(node);
        return index.isValid() && box.Tree()->visualRect(index).isValid();
    }
    // A failed ASSERT here returns only from this helper, so the calling test goes on after
    // recording the failure.
    static void Click(TTreeBox& box, const TNodeTree* node)
    {
        const QRect rect = box.Tree()->visualRect(box.Tree()->Model().IndexOf(node));
        ASSERT_TRUE(rect.isValid());
        QTest::mouseClick(box.Tree()->viewport(), Qt::LeftButton, {}, rect.center());
    }
    static QString Column(TTreeBox& box, const TNodeTree* node, int column)
    {
        return box.Tree()->Model().data(box.Tree()->Model().IndexOf(node, column)).toString();
    }
    // Each header reads "text/width", for example "Код/150".
    static QStringList Headers(TTreeBox& box)
    {
        QStringList texts;
        for (const TColumnSection& section : box.Tree()->ColumnsHeader())
            texts << QStringLiteral("%1/%2").arg(section.Text).arg(section.Width);
        return texts;
    }

    // Declared first, so it is destroyed last, after the views and testers that may still use
    // files in the folder.
    testsupport::ScopedAppDir app;
    std::vector<std::unique_ptr<TTreeBox>> fViews;
    // Declared last, so the testers go before the models they watch.
    std::vector<std::unique_ptr<QAbstractItemModelTester>> fTesters;
};

// "GR" selects its node, "" selects the root, and "XX" selects nothing. "gr" also selects nothing,
// so code matching is case-sensitive.
TEST_F(CodeListPickers, CountriesPreselectKnownEmptyAndUnknownCodes)
{
    struct TCase
    {
        const char* code;
        const char* selected; // caption of the selected node; "" for the root, null for none
    };
    const TCase cases[] = {{"GR", "GR"}, {"", ""}, {"XX", nullptr}, {"gr", nullptr}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.code);
        auto& box = Show(std::make_unique<TCountriesView>(QString::fromUtf8(c.code)));
        EXPECT_EQ(box.windowTitle(), QStringLiteral("Държави."));
        EXPECT_EQ(Root(box)->Caption(), QStringLiteral("Държави (CL005)"));
        EXPECT_EQ(Headers(box), (QStringList{QStringLiteral("Код/150"), QStringLiteral("Държава/350")}));
        // The count is zero-padded to six digits.
        EXPECT_EQ(box.CountLabel()->text(), QStringLiteral("Брой заредени елемента : 000003"));
        // Accept starts disabled whatever was preselected.
        EXPECT_FALSE(box.AcceptButton()->isEnabled());
        // Whatever is selected, the root is open and every country is in view.
        EXPECT_TRUE(box.Tree()->IsNodeExpanded(Root(box)));
        EXPECT_TRUE(IsShown(box, Node(box, QStringLiteral("CI"))));
        const TNodeTree* selected = box.Tree()->SelectedNode();
        // A null caption expects no selection, an empty one expects the root, and any other
        // expects the node of that caption.
        if (!c.selected)
            EXPECT_EQ(selected, nullptr);
        else if (!*c.selected)
            EXPECT_EQ(selected, Root(box));
        else
            EXPECT_EQ(selected, Node(box, QString::fromUtf8(c.selected)));
    }
}

TEST_F(CodeListPickers, AcceptedCountryIsTheClickedEntry)
{
    // BG is preselected, but the click moves the selection to GR, and the accepted record follows
    // the click.
    auto& box = Show(std::make_unique<TCountriesView>(QStringLiteral("BG")));
    EXPECT_EQ(Column(box, Node(box, QStringLiteral("GR")), 1), QStringLiteral("Гърция"));
    Click(box, Node(box, QStringLiteral("GR")));
    ASSERT_TRUE(box.AcceptButton()->isEnabled());
    QTest::mouseClick(box.AcceptButton(), Qt::LeftButton);
    EXPECT_EQ(box.result(), QDialog::Accepted);
    const TCountryInfo country = box.SelectedRecord<TCountryInfo>();
    EXPECT_EQ(country.key, QStringLiteral("GR"));
    EXPECT_EQ(country.name, QStringLiteral("Гърция"));
}

// "16" is found at the third character of 0216 before it is found at the first character of 1601,
// and 0216 comes first in list order. "21" appears in 0216 only at the second character, so
// nothing is selected.
TEST_F(CodeListPickers, HealthInsuranceRegionSelectsTheFirstKeyWithTheCodeAtFirstOrThirdCharacter)
{
    struct TCase
    {
        const char* code;
        const char* key; // of the selected entry; null for none
    };
    // Entries in list order: 0101, 0216, 1601, 1602.
    const TCase cases[] = {{"16", "0216"}, {"01", "0101"}, {"1602", "1602"}, {"21", nullptr}, {"", nullptr}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.code);
        auto& box = Show(std::make_unique<TRhifView>(QString::fromUtf8(c.code)));
        EXPECT_EQ(box.windowTitle(), QStringLiteral("РЗОК номер на област със здравен район (CL029)"));
        EXPECT_EQ(Headers(box), (QStringList{QStringLiteral("Област/350"), QStringLiteral("Код/100")}));
        const TNodeTree* selected = box.Tree()->SelectedNode();
        if (!c.key) {
            EXPECT_EQ(selected, nullptr);
            EXPECT_TRUE(box.Tree()->IsNodeExpanded(Root(box)));
            continue;
        }
        ASSERT_NE(selected, nullptr);
        EXPECT_TRUE(IsShown(box, selected));
        EXPECT_EQ(Column(box, selected, 1), QString::fromUtf8(c.key));
        const TRhifInfo info = box.SelectedRecord<TRhifInfo>();
        EXPECT_EQ(info.Code, QString::fromUtf8(c.key));
        // The key splits after two characters: 0216 gives "02" and "16".
        EXPECT_EQ(info.Rhif, info.Code.left(2));
        EXPECT_EQ(info.RhifRegion, info.Code.mid(2));
        EXPECT_EQ(selected->Caption(), info.Name); // rows show the region's name
    }
}

// The selection text is trimmed and matched case-insensitively. The filter is trimmed and cut at
// its bracket, leaving "обл. Благоевград".
TEST_F(CodeListPickers, SettlementsUnderRegionAndMunicipalityWithABracketedFilter)
{
    auto& box =
        Show(std::make_unique<TEkatteView>(QStringLiteral("  БЛАГОЕВ "), QStringLiteral(" обл. Благоевград (BLG) ")));
    EXPECT_EQ(box.windowTitle(), QStringLiteral("ЕКАТТЕ"));
    EXPECT_EQ(box.Filter(), QStringLiteral("обл. Благоевград"));
    // All six entries of the list are counted, although only four are listed.
    EXPECT_EQ(box.CountLabel()->text(), QStringLiteral("Брой заредени елемента : 000006"));
    EXPECT_EQ(Headers(box), (QStringList{QStringLiteral("Населено място/550"), QStringLiteral("ЕКАТТЕ/100")}));

    TNodeTree* root = Root(box);
    EXPECT_EQ(root->Caption(), QStringLiteral("ЕКАТТЕ (CL044)"));
    // The filter leaves only the Blagoevgrad region, so the root has exactly one child.
    ASSERT_EQ(root->FirstChild(), root->LastChild()); // one region
    TNodeTree* region = root->FirstChild();
    EXPECT_EQ(region->Caption(), QStringLiteral("обл. Благоевград"));
    QStringList municipalities;
    for (TNodeTree* m = region->FirstChild(); m; m = m->Next())
        municipalities << m->Caption();
    // Municipalities appear in the order of their first entry in the list: 00151, 02676, then
    // 04279.
    EXPECT_EQ(municipalities, (QStringList{QStringLiteral("общ. Хаджидимово"), QStringLiteral("общ. Разлог"),
                                           QStringLiteral("общ. Благоевград")}));
    // Within a municipality, settlements also keep list order: 04279 before 12345.
    TNodeTree* town = region->LastChild()->FirstChild();
    EXPECT_EQ(town->Caption(), QStringLiteral("гр. Благоевград"));
    EXPECT_EQ(town->Next()->Caption(), QStringLiteral("с. Бистрица"));
    // Region and municipality nodes carry no record; only settlement rows do.
    EXPECT_EQ(region->Data().IsEmpty(), true);
    EXPECT_TRUE(Node(box, QStringLiteral("гр. Пловдив")) == nullptr);

    // The settlement whose name holds the selected text (any case) is selected and in view.
    EXPECT_EQ(box.Tree()->SelectedNode(), town);
    EXPECT_TRUE(IsShown(box, town));
    EXPECT_EQ(Column(box, town, 1), QStringLiteral("04279"));
    const TEkatteShortInfo info = box.SelectedRecord<TEkatteShortInfo>();
    EXPECT_EQ(info.fName, QStringLiteral("гр. Благоевград, общ. Благоевград, обл. Благоевград"));
    EXPECT_EQ(info.Ekatte, QStringLiteral("04279"));
    EXPECT_EQ(info.PopulatePlace, QStringLiteral("гр. Благоевград"));
    EXPECT_EQ(info.Municipality, QStringLiteral("общ. Благоевград"));
    EXPECT_EQ(info.Area, QStringLiteral("обл. Благоевград"));
}

TEST_F(CodeListPickers, SettlementFilterAndSelectionRules)
{
    struct TCase
    {
        const char* selected;
        const char* filter;
        int listed;
        const char* selectedCaption; // null: the root
    };
    const TCase cases[] = {
        {"с. б", "", 6, "с. Бистрица"},              // several match: the last stays selected
        {"", "обл. София (столица)", 1, nullptr},    // the bracket cuts the filter; empty text selects none
        {"пловдив", "ОБЛ. БЛАГОЕВГРАД", 0, nullptr}, // the filter is case-sensitive
        {"никъде", "(BLG)", 6, nullptr},             // nothing before the bracket: every entry
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.filter);
        auto& box = Show(std::make_unique<TEkatteView>(QString::fromUtf8(c.selected), QString::fromUtf8(c.filter)));
        int listed = 0;
        // Counts only shown nodes that carry a settlement record, so the root, regions and
        // municipalities are not included.
        for (const TNodeTree* node : box.Tree()->ShownNodes())
            listed += node->Data().As<TEkatteShortInfo>() ? 1 : 0;
        EXPECT_EQ(listed, c.listed);
        // The label counts the whole list, whatever the filter leaves listed.
        EXPECT_EQ(box.CountLabel()->text(), QStringLiteral("Брой заредени елемента : 000006"));
        const TNodeTree* selected = box.Tree()->SelectedNode();
        ASSERT_NE(selected, nullptr);
        // In these cases a miss selects the root, unlike the countries picker, which selects
        // nothing for an unknown code.
        EXPECT_EQ(selected, c.selectedCaption ? Node(box, QString::fromUtf8(c.selectedCaption)) : Root(box));
        EXPECT_TRUE(box.Tree()->IsNodeExpanded(Root(box)));
    }
}

// Clicking the root does not enable accept in this picker.
TEST_F(CodeListPickers, SearchDisablesAcceptUntilASettlementIsClicked)
{
    auto& box = Show(std::make_unique<TEkatteView>(QString(), QString()));
    Click(box, Root(box));
    EXPECT_FALSE(box.AcceptButton()->isEnabled());
    box.SearchEdit()->setText(QStringLiteral("бистр"));
    // Return in the search field runs the search, and the count label switches to the number of
    // matches.
    QTest::keyClick(box.SearchEdit(), Qt::Key_Return);
    EXPECT_EQ(box.CountLabel()->text(), QStringLiteral("Брой открити съвпадения : 000001"));
    EXPECT_FALSE(box.AcceptButton()->isEnabled());

    TNodeTree* settlement = Node(box, QStringLiteral("с. Бистрица"));
    ASSERT_TRUE(IsShown(box, settlement)); // the search opened the way to it
    // The parent and grandparent branches of the match keep accept disabled; only a settlement row
    // enables it.
    for (TNodeTree* branch : {settlement->ParentNode(), settlement->ParentNode()->ParentNode()}) {
        Click(box, branch);
        EXPECT_FALSE(box.AcceptButton()->isEnabled()) << branch->Caption().toStdString();
    }
    Click(box, settlement);
    EXPECT_TRUE(box.AcceptButton()->isEnabled());

    // Another search takes it away again, even though the same row stays selected.
    box.SearchEdit()->setText(QStringLiteral("БИСТРИЦА"));
    // Calling Search directly has the same effect as pressing Return: accept is disabled until the
    // next click.
    box.Search();
    EXPECT_FALSE(box.AcceptButton()->isEnabled());
    Click(box, Node(box, QStringLiteral("с. Бистрица")));
    QTest::mouseClick(box.AcceptButton(), Qt::LeftButton);
    EXPECT_EQ(box.result(), QDialog::Accepted);
    EXPECT_EQ(box.SelectedRecord<TEkatteShortInfo>().Ekatte, QStringLiteral("12345"));
}

TEST_F(CodeListPickers, CountriesExportProposesTheCaptionWithCsvAndWritesExactBytes)
{
    auto& box = Show(std::make_unique<TCountriesView>(QStringLiteral("BG")));
    const QString file = app.File(QStringLiteral("countries.csv"));
    // The file dialog answers this name without being shown, and records the name it proposed.
    TFileDialog::SetNextFileName(file);
    ASSERT_TRUE(box.Export());
    // The caption ends with a full stop, so only "csv" follows it.
    EXPECT_EQ(TFileDialog::TakeProposedNames(), QStringList{QStringLiteral("Държави.csv")});
    // A successful export shows the completion message and then the question about opening the
    // file.
    EXPECT_EQ(TMessageBox::TakeShownTexts(), (QStringList{kExportDoneMessage, kExportOpenQuestion}));
    QFile in(file);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    // Every field is in double quotes, fields are separated by ';', and rows end in CR LF. The
    // root row has an empty second field, and each key is led by three blanks.
    EXPECT_EQ(
        in.readAll(),
        QByteArray("\"\xd0\x9a\xd0\xbe\xd0\xb4\";\"\xd0\x94\xd1\x8a\xd1\x80\xd0\xb6\xd0\xb0\xd0\xb2\xd0\xb0\"\r\n"
                   "\"\xd0\x94\xd1\x8a\xd1\x80\xd0\xb6\xd0\xb0\xd0\xb2\xd0\xb8 (CL005)\";\"\"\r\n"
                   "\"   BG\";\"\xd0\x91\xd1\x8a\xd0\xbb\xd0\xb3\xd0\xb0\xd1\x80\xd0\xb8\xd1\x8f\"\r\n"
                   "\"   CI\";\"\xd0\x9a\xd0\xbe\xd1\x82 \xd0\xb4\"\"\xd0\x98\xd0\xb2\xd0\xbe\xd0\xb0\xd1\x80\"\r\n"
                   "\"   GR\";\"\xd0\x93\xd1\x8a\xd1\x80\xd1\x86\xd0\xb8\xd1\x8f\"\r\n"));

    auto& areas = Show(std::make_unique<TAreaView>(QString()));
    // An empty name acts as a cancelled dialog: Export answers false, but the proposed name is
    // still recorded.
    TFileDialog::SetNextFileName(QString()); // cancelled: only the proposal matters here
    EXPECT_FALSE(areas.Export());
    EXPECT_EQ(TFileDialog::TakeProposedNames(), QStringList{QStringLiteral("Области.csv")});
}

TEST_F(CodeListPickers, OtherPickersShowTheirColumnsAndFillTheirRecords)
{
    auto& speciality = Show(std::make_unique<TSpecialityView>(QStringLiteral("1001")));
    EXPECT_EQ(speciality.windowTitle(), QStringLiteral("Медицинска специалност."));
    EXPECT_EQ(Root(speciality)->Caption(), QStringLiteral("Медицинска специалност"));
    const TNodeTree* cardiology = speciality.Tree()->SelectedNode();
    ASSERT_EQ(cardiology, Node(speciality, QStringLiteral("1001")));
    // Column 2 shows the entry's nhif_code meta attribute.
    EXPECT_EQ(Column(speciality, cardiology, 2), QStringLiteral("05"));
    const TSpecialityInfo s = speciality.SelectedRecord<TSpecialityInfo>();
    EXPECT_EQ(s.Name, QStringLiteral("Кардиология"));
    EXPECT_EQ(s.NhifCode, QStringLiteral("05"));
    EXPECT_EQ(s.NhifName, QStringLiteral("Кардиология (НЗОК)"));
    // A speciality code the list lacks leaves the tree closed.
    auto& unknown = Show(std::make_unique<TSpecialityView>(QStringLiteral("9999")));
    EXPECT_EQ(unknown.Tree()->SelectedNode(), nullptr);
    EXPECT_FALSE(unknown.Tree()->IsNodeExpanded(Root(unknown)));

    // Code "5" selects the row captioned "  05": two blanks, then the number padded to two digits.
    auto& dosage = Show(std::make_unique<TDosageForm>(QStringLiteral("MED-1"), QStringLiteral("5")));
    EXPECT_EQ(dosage.windowTitle(), QStringLiteral("Форма на дозировка "));
    EXPECT_EQ(dosage.Reserved(), QStringLiteral("MED-1"));
    EXPECT_EQ(dosage.Tree()->SelectedNode(), Node(dosage, QStringLiteral("  05")));
    EXPECT_NE(Node(dosage, QStringLiteral("  12")), nullptr); // the medicine code narrows nothing
    const TDosageFormStruct d = dosage.SelectedRecord<TDosageFormStruct>();
    // The record's ID is numeric, parsed from the key "5".
    EXPECT_EQ(d.ID, 5);
    EXPECT_EQ(d.NameInLatin, QStringLiteral("tabuletta"));
    // The first column's two leading blanks are searchable.
    dosage.SearchEdit()->setText(QStringLiteral("  1"));
    dosage.Search();
    // "  1" matches "  12" but not "  05", so there is one match.
    EXPECT_EQ(dosage.Tree()->NumberOfMatchesFound(), 1u);

    auto& pharmaceutical = Show(std::make_unique<TPharmaceuticalForm>(QStringLiteral("7")));
    EXPECT_EQ(pharmaceutical.windowTitle(), QStringLiteral("Лекарствена форма"));
    // Column 3 shows the "plural" meta attribute.
    EXPECT_EQ(Column(pharmaceutical, pharmaceutical.Tree()->SelectedNode(), 3), QStringLiteral("капсули"));
    const TPharmaceuticalFormStruct p = pharmaceutical.SelectedRecord<TPharmaceuticalFormStruct>();
    EXPECT_EQ(p.ID, 7);
    EXPECT_EQ(p.Plural, QStringLiteral("капсули"));
    EXPECT_EQ(p.NameInLatin, QStringLiteral("capsula"));

    // The lowercase name still finds CL005, and the root caption shows it in capitals.
    auto& browse = Show(std::make_unique<TNomenclatureView>(QStringLiteral("cl005")));
    EXPECT_EQ(browse.windowTitle(), QStringLiteral("Преглед на номенклатура"));
    EXPECT_EQ(Root(browse)->Caption(), QStringLiteral("Номенклатура (CL005)"));
    // No code was given, so nothing is selected.
    EXPECT_EQ(browse.Tree()->SelectedNode(), nullptr);
    const TNodeTree* bulgaria = Node(browse, QStringLiteral("България"));
    ASSERT_NE(bulgaria, nullptr);
    EXPECT_EQ(Column(browse, bulgaria, 1), QStringLiteral("BG"));
    EXPECT_EQ(Headers(browse), (QStringList{QStringLiteral("Наименование/280"), QStringLiteral("Код/100")}));
}

TEST_F(CodeListPickers, AListThatCannotBeHadGivesOnlyTheRootWhoseAcceptanceIsEmpty)
{
    // CL041 has no cache file and the workstation is off-line.
    auto& box = Show(std::make_unique<TAreaView>(QStringLiteral("01")));
    EXPECT_EQ(box.windowTitle(), QStringLiteral("Области"));
    EXPECT_EQ(Root(box)->Caption(), QStringLiteral("Област (CL041)"));
    EXPECT_FALSE(Root(box)->HasChildren());
    EXPECT_EQ(box.CountLabel()->text(), QStringLiteral("Брой заредени елемента : 000000"));
    // Here the root alone enables accept, unlike the settlement picker.
    Click(box, Root(box));
    ASSERT_TRUE(box.AcceptButton()->isEnabled());
    QTest::mouseClick(box.AcceptButton(), Qt::LeftButton);
    EXPECT_EQ(box.result(), QDialog::Accepted);
    // The accepted record of the root is empty in both fields.
    const TAreaStruct area = box.SelectedRecord<TAreaStruct>();
    EXPECT_TRUE(area.ID.isEmpty() && area.Name.isEmpty());
    // No message box is shown for the list that could not be had.
    EXPECT_TRUE(TMessageBox::TakeShownTexts().isEmpty());
}

TEST_F(CodeListPickers, DosageFormsOfThePublishedListInTwoDigitRows)
{
    NomenclatureRegistry().Clear();
    // Replaces the fixture's small CL035 cache with the published sample list.
    const auto sample = nomtest::SampleList(QStringLiteral("CL035"), QStringLiteral("cl035.json"));
    ASSERT_TRUE(sample);
    WriteCache(*sample);
    auto& box = Show(std::make_unique<TDosageForm>(QString(), QStringLiteral("3")));
    const int entries = NomenclatureRegistry().GetNomenclatureByName(QStringLiteral("CL035"))->Count();
    // The label shows the list's entry count padded to six digits.
    EXPECT_EQ(box.CountLabel()->text(), QString::asprintf("Брой заредени елемента : %.6d", entries));
    int rows = 0;
    for (TNodeTree* node = Root(box)->FirstChild(); node; node = node->Next(), ++rows) {
        const auto* form = node->Data().As<TDosageFormStruct>();
        ASSERT_NE(form, nullptr);
        // Each caption is two blanks plus the ID in two digits: ID 3 gives "  03".
        EXPECT_EQ(node->Caption(), QString::asprintf("  %.2d", form->ID));
    }
    // One row per entry: no entry is dropped or grouped.
    EXPECT_EQ(rows, entries);
    EXPECT_EQ(box.SelectedRecord<TDosageFormStruct>().Name, QStringLiteral("Нишестена капсула"));
    EXPECT_TRUE(IsShown(box, box.Tree()->SelectedNode()));
}

// Trims, cuts at the first '(' and trims again. "  обл. Благоевград (BLG) " gives "обл.
// Благоевград", and "(X)" gives an empty text.
TEST(CodeListPickerRules, EkatteFilterText)
{
    const std::pair<const char*, const char*> cases[] = {
        {"  обл. Благоевград (BLG) ", "обл. Благоевград"},
        {"обл. София (столица)", "обл. София"},
        {" обл. Видин ", "обл. Видин"},
        {"(X)", ""},
        {"", ""},
    };
    for (const auto& [filter, expected] : cases)
        EXPECT_EQ(EkatteFilterText(QString::fromUtf8(filter)), QString::fromUtf8(expected)) << filter;
}

} // namespace
