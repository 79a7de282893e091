// The generic picker window: accept rules, search and count texts, expand / collapse, CSV export.
// Runs unattended: message boxes take their default answer and are recorded.
#include "ui/TreeBox.h"

#include "TestSupport.h"
#include "ui/FileDialog.h"
#include "ui/Interaction.h"
#include "ui/MessageBox.h"
#include "ui/TreeExport.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QStringDecoder>
#include <QTest>

namespace {

struct TCountry
{
    QString Code;
    QString Name;
};

class TreeBoxFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Unattended mode lets message boxes take their default answer, so no test blocks on a
        // dialog.
        SetInteraction(TInteraction::ti_Unattended);
        // Clears message texts recorded by earlier tests, so each test sees only its own.
        TMessageBox::TakeShownTexts();
        TFileDialog::TakeProposedNames();
        // The caption also names the export file: the export test expects "Държави.csv" from it.
        box.setWindowTitle(QStringLiteral("Държави."));
        // The model checker aborts the test on the first inconsistency the tree's model reports
        // while nodes are built, cleared or searched.
        tester = std::make_unique<QAbstractItemModelTester>(&box.Tree()->Model(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
        // Column 0 shows the node text, the country code. Column 1 shows the record's name, and
        // nodes without a TCountry record, such as the root, give an empty cell.
        box.Tree()->SetSectionValue([](int column, const TNodeData& data) {
            const auto* country = data.As<TCountry>();
            return country && column == 1 ? country->Name : QString();
        });
        // The build callback makes one root with three country leaves. It selects and expands the
        // root and reports 3 loaded elements, which the first test reads as "000003".
        box.Tree()->SetBuildTree([this](TNodeTreeView& t) {
            t.ClearNodes();
            t.SetColumnsHeader(
                {{QStringLiteral("Код"), 150, Qt::AlignLeft}, {QStringLiteral("Държава"), 350, Qt::AlignLeft}});
            TNodeTree* root = t.AddNode(nullptr, QStringLiteral("Държави (CL005)"));
            for (const auto& [code, name] :
                 {std::pair{"BG", "България"}, {"GR", "Гърция \"Елада\""}, {"RO", "Румъния"}})
                t.AddNode(root, QString::fromUtf8(code),
                          TNodeData::Of(TCountry{QString::fromUtf8(code), QString::fromUtf8(name)}));
            t.SetDataSize(int(sizeof(TCountry)));
            t.LoadFilters();
            t.SelectNode(root);
            t.ExpandNode(root, false);
            box.ShowLoadedCount(3);
        });
        box.Tree()->SetSql(QString());
        box.resize(700, 500);
        box.show();
        // Clicks aim at visualRect centres, so the window must be on screen before any test
        // clicks.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    }

    // The first child of the storage's root is the "Държави (CL005)" node added by the build
    // callback.
    TNodeTree* Root() { return box.Tree()->Storage().Root().FirstChild(); }
    // Country nodes carry their code as node text, so the code finds them.
    TNodeTree* Country(const char* code) { return box.Tree()->Storage().FindNode(QString::fromUtf8(code)); }

    void Click(TNodeTree* node)
    {
        const QRect rect = box.Tree()->visualRect(box.Tree()->Model().IndexOf(node));
        QTest::mouseClick(box.Tree()->viewport(), Qt::LeftButton, {}, rect.center());
    }
    void DoubleClick(TNodeTree* node)
    {
        const QRect rect = box.Tree()->visualRect(box.Tree()->Model().IndexOf(node));
        QTest::mouseDClick(box.Tree()->viewport(), Qt::LeftButton, {}, rect.center());
    }

    QString Exported(const QString& file) const
    {
        EXPECT_TRUE(QFile::exists(file));
        return testsupport::ReadFileText(file);
    }

    testsupport::ScopedAppDir app;
    TTreeBox box;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(TreeBoxFixture, OnlyLeavesCanBeAcceptedAndASearchDisablesAcceptUntilTheNextClick)
{
    EXPECT_EQ(box.CountLabel()->text(), QStringLiteral("Брой заредени елемента : 000003"));
    EXPECT_FALSE(box.AcceptButton()->isEnabled());
    EXPECT_EQ(box.Tree()->SelectedNode(), Root());

    // The root has children, so clicking it leaves OK disabled; only a leaf can be accepted.
    Click(Root());
    EXPECT_FALSE(box.AcceptButton()->isEnabled());
    Click(Country("GR"));
    EXPECT_TRUE(box.AcceptButton()->isEnabled());
    EXPECT_EQ(box.SelectedRecord<TCountry>().Name, QStringLiteral("Гърция \"Елада\""));

    // "ъ" matches four rows: the root caption "Държави" and the names България, Гърция and
    // Румъния. So the search covers the column-1 names as well as the node texts, and the label
    // reports 000004.
    box.SearchEdit()->setText(QStringLiteral("ъ"));
    QTest::keyClick(box.SearchEdit(), Qt::Key_Return);
    EXPECT_FALSE(box.AcceptButton()->isEnabled());
    EXPECT_EQ(box.CountLabel()->text(), QStringLiteral("Брой открити съвпадения : 000004"));
    // A search hides nothing of the storage: the root still has children and is still refused.
    Click(Root());
    EXPECT_FALSE(box.AcceptButton()->isEnabled());
    Click(Country("BG"));
    EXPECT_TRUE(box.AcceptButton()->isEnabled());
}

TEST_F(TreeBoxFixture, ClicksReportTheNodeOrNoneAndDoubleClickOnALeafAccepts)
{
    QList<TNodeTree*> clicked;
    box.SetAfterClick([&](TNodeTree* node) { clicked << node; });
    // A point 5 pixels above the viewport bottom lies below the four rows. The click is reported
    // with a null node and OK stays off.
    QTest::mouseClick(box.Tree()->viewport(), Qt::LeftButton, {}, QPoint(10, box.Tree()->viewport()->height() - 5));
    EXPECT_EQ(clicked, QList<TNodeTree*>{nullptr});
    EXPECT_FALSE(box.AcceptButton()->isEnabled());

    // Double-clicking a branch neither accepts nor closes; only the leaf double-click below ends
    // the dialog.
    DoubleClick(Root());
    EXPECT_TRUE(box.isVisible());
    DoubleClick(Country("RO"));
    EXPECT_EQ(box.result(), QDialog::Accepted);
    EXPECT_EQ(box.SelectedRecord<TCountry>().Code, QStringLiteral("RO"));
}

TEST_F(TreeBoxFixture, TheKeyboardChoosesAndAcceptsAsTheMouseDoes)
{
    QApplication::setActiveWindow(&box);
    box.Tree()->setFocus();
    QList<TNodeTree*> chosen;
    box.SetAfterClick([&](TNodeTree* node) { chosen << node; });
    // Keys go to whichever widget has focus when pressed, because focus moves from the search box
    // to the tree during the test.
    const auto press = [this](Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key); };

    // The root is current: Enter on it accepts nothing; the arrow down chooses the first country as a click would.
    press(Qt::Key_Return);
    EXPECT_TRUE(box.isVisible());
    press(Qt::Key_Down);
    EXPECT_EQ(chosen, QList<TNodeTree*>{Country("BG")});
    EXPECT_TRUE(box.AcceptButton()->isEnabled());
    press(Qt::Key_Up);
    EXPECT_FALSE(box.AcceptButton()->isEnabled());

    // A search puts the first match under the keyboard without accepting it; Enter takes it.
    box.SearchEdit()->setFocus();
    box.SearchEdit()->setText(QStringLiteral("Гърц"));
    // Enter in the search box runs the search, selects the first match and moves focus to the
    // tree. OK stays off until a second Enter accepts.
    press(Qt::Key_Return);
    EXPECT_FALSE(box.AcceptButton()->isEnabled());
    EXPECT_EQ(box.Tree()->SelectedNode(), Country("GR"));
    EXPECT_EQ(QApplication::focusWidget(), box.Tree());
    press(Qt::Key_Return);
    EXPECT_EQ(box.result(), QDialog::Accepted);
    EXPECT_FALSE(box.isVisible());
    EXPECT_EQ(box.SelectedRecord<TCountry>().Code, QStringLiteral("GR"));
}

TEST_F(TreeBoxFixture, TheArrowDownLeavesTheSearchBoxAndEnterPressesAFocusedButton)
{
    QApplication::setActiveWindow(&box);
    box.SearchEdit()->setFocus();
    // The down arrow in the search box hands focus to the tree.
    QTest::keyClick(box.SearchEdit(), Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), box.Tree());

    // Every button has a mnemonic of its own.
    QSet<QString> mnemonics;
    // Each button needs an '&'. The letter after it, lowercased, must not repeat another button's,
    // so Alt shortcuts stay unambiguous.
    for (QPushButton* button : box.findChildren<QPushButton*>()) {
        const qsizetype amp = button->text().indexOf(u'&');
        ASSERT_GE(amp, 0) << button->text().toStdString();
        EXPECT_FALSE(mnemonics.contains(button->text().mid(amp + 1, 1).toLower())) << button->text().toStdString();
        mnemonics.insert(button->text().mid(amp + 1, 1).toLower());
    }

    box.CloseButton()->setFocus();
    // Enter on the focused Close button closes with Rejected, not with the dialog's OK.
    QTest::keyClick(box.CloseButton(), Qt::Key_Return);
    EXPECT_FALSE(box.isVisible());
    EXPECT_EQ(box.result(), QDialog::Rejected);
}

TEST_F(TreeBoxFixture, SelectedNodeWithoutRecordGivesTheEmptyRecord)
{
    // The root carries no record, so SelectedRecord gives a default-built TCountry.
    box.Tree()->SelectNode(Root());
    const TCountry empty = box.SelectedRecord<TCountry>();
    EXPECT_TRUE(empty.Code.isEmpty() && empty.Name.isEmpty());
}

TEST_F(TreeBoxFixture, ExpandCollapseButtonTogglesTheSelectedBranch)
{
    box.Tree()->SelectNode(Root());
    ASSERT_TRUE(box.Tree()->IsNodeExpanded(Root()));
    // The button toggles the selected node: the root, expanded by the build callback, collapses on
    // the first click and expands on the second.
    QTest::mouseClick(box.ExpandButton(), Qt::LeftButton);
    EXPECT_FALSE(box.Tree()->IsNodeExpanded(Root()));
    QTest::mouseClick(box.ExpandButton(), Qt::LeftButton);
    EXPECT_TRUE(box.Tree()->IsNodeExpanded(Root()));
}

TEST_F(TreeBoxFixture, ExportWritesShownRowsWithHeaderIndentAndDoubledQuotes)
{
    // The root is collapsed before export; the expected file still lists all three countries under
    // it.
    box.Tree()->CollapseSelected(true); // collapsed nodes are exported too
    const QString file = app.File(QStringLiteral("export.csv"));
    TFileDialog::SetNextFileName(file);
    EXPECT_TRUE(box.Export());
    EXPECT_EQ(TFileDialog::TakeProposedNames(), QStringList{QStringLiteral("Държави.csv")});
    // Fields are quoted and joined by ';' with CRLF ends. Each depth indents the first field by
    // three spaces, and inner quotes are doubled: Гърция "Елада" becomes "Гърция ""Елада""". The
    // root has no record, so its second field is "".
    EXPECT_EQ(Exported(file), QStringLiteral("\"Код\";\"Държава\"\r\n"
                                             "\"Държави (CL005)\";\"\"\r\n"
                                             "\"   BG\";\"България\"\r\n"
                                             "\"   GR\";\"Гърция \"\"Елада\"\"\"\r\n"
                                             "\"   RO\";\"Румъния\"\r\n"));
    EXPECT_EQ(TMessageBox::TakeShownTexts(), (QStringList{kExportDoneMessage, kExportOpenQuestion}));

    // After a search for "румъ", only the matching row and its ancestor, the root, are written.
    box.SearchEdit()->setText(QStringLiteral("румъ"));
    box.Search();
    TFileDialog::SetNextFileName(file);
    EXPECT_TRUE(box.Export());
    EXPECT_EQ(Exported(file), QStringLiteral("\"Код\";\"Държава\"\r\n"
                                             "\"Държави (CL005)\";\"\"\r\n"
                                             "\"   RO\";\"Румъния\"\r\n"));
}

TEST_F(TreeBoxFixture, CancelledExportWritesNothing)
{
    // An empty next file name stands for a cancelled save dialog. No file is written and no
    // message is shown.
    TFileDialog::SetNextFileName(QString());
    EXPECT_FALSE(box.Export());
    EXPECT_TRUE(TMessageBox::TakeShownTexts().isEmpty());
    EXPECT_TRUE(QDir(app.Path()).entryList({QStringLiteral("*.csv")}).isEmpty());
}

TEST_F(TreeBoxFixture, ExportInTheConfiguredEightBitEncoding)
{
    // The [export] encoding key switches the file from the default encoding to the named 8-bit
    // code page.
    QFile settings(app.File(QStringLiteral("pSettings.ini")));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("[export]\r\nencoding=windows-1251\r\n");
    settings.close();

    const QString file = app.File(QStringLiteral("cp.csv"));
    TFileDialog::SetNextFileName(file);
    ASSERT_TRUE(box.Export());
    ASSERT_TRUE(QFile::exists(file));
    const QByteArray bytes = testsupport::ReadFileBytes(file);
    EXPECT_TRUE(bytes.startsWith("\"\xca\xee\xe4\";")); // "Код" in windows-1251, no byte-order mark
    // Decoding with the same code page must bring the Cyrillic names back.
    QStringDecoder decode("windows-1251");
    EXPECT_TRUE(QString(decode(bytes)).contains(QStringLiteral("Румъния")));
}

TEST_F(TreeBoxFixture, UnwritableExportFileIsReportedNotCrashed)
{
    // The folder does not exist, so writing fails. Export returns false and shows exactly one
    // message, starting with "Файлът".
    TFileDialog::SetNextFileName(app.File(QStringLiteral("no/such/folder/x.csv")));
    EXPECT_FALSE(box.Export());
    const QStringList texts = TMessageBox::TakeShownTexts();
    ASSERT_EQ(texts.size(), 1);
    EXPECT_TRUE(texts.first().startsWith(QStringLiteral("Файлът")));
}

TEST(TreeExportNames, ProposedFileNameFollowsTheCaption)
{
    // Surrounding spaces and a final dot are dropped before ".csv" is added, so "Държави." gives
    // "Държави.csv", not "Държави..csv". An all-blank caption falls back to a fixed default name.
    const std::pair<const char*, const char*> cases[] = {
        {"Държави.", "Държави.csv"},
        {"Области", "Области.csv"},
        {"  Лекарствен списък    ", "Лекарствен списък.csv"},
        {"   ", "Експортиране на данни.csv"},
    };
    for (const auto& [caption, expected] : cases)
        EXPECT_EQ(ProposedExportFileName(QString::fromUtf8(caption)), QString::fromUtf8(expected)) << caption;
}

TEST(TreeExportText, WithoutSectionsNoHeaderAndNoFurtherColumns)
{
    // Without column definitions each row has one field and no header line. Depth still indents
    // three spaces per level: A at 0, B at 3, C at 6.
    TNodesTree storage;
    TNodeTree* top = storage.AddChildNode(nullptr, QStringLiteral("A"), {});
    TNodeTree* child = storage.AddChildNode(top, QStringLiteral("B"), {});
    TNodeTree* grandchild = storage.AddChildNode(child, QStringLiteral("C"), {});
    EXPECT_EQ(BuildTreeCsv(storage, {top, child, grandchild}, {}),
              QStringLiteral("\"A\"\r\n\"   B\"\r\n\"      C\"\r\n"));
}

} // namespace
