// The searchable list and tree controls over the filterable storage: only the found rows reach the view,
// the model stays consistent through builds and searches, and the column header behaves as one with the rows.
#include "ui/NodeViews.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QScrollBar>
#include <gtest/gtest.h>

namespace {

// The payload stored with a node. PersonColumn reads Identifier from it, and ListFixture stores
// Name as well.
struct TPerson
{
    QString Name;
    QString Identifier;
};

// Gives the text of every column after the first. Only column 1 has text, and only for nodes that
// carry a TPerson. Nodes without one, and any other column, get an empty string.
QString PersonColumn(int column, const TNodeData& data)
{
    const auto* person = data.As<TPerson>();
    return person && column == 1 ? person->Identifier : QString();
}

// Region → municipality → settlement, as the settlement picker fills its tree.
class TreeFixture : public ::testing::Test
{
protected:
    // The model tester is attached before the first build, so every insert and reset during SetSql
    // is checked.
    void SetUp() override
    {
        tree.resize(400, 300);
        tester = std::make_unique<QAbstractItemModelTester>(&tree.Model(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
        // The section value is set before SetSql, because the build and its filters use it for
        // column 1.
        tree.SetSectionValue(PersonColumn);
        tree.SetBuildTree([](TNodeTreeView& t) {
            t.ClearNodes();
            // The header widths add up to 150 + 350 = 500, the total that ReadColunmsWith returns.
            t.SetColumnsHeader({{QStringLiteral("Населено място"), 150, Qt::AlignLeft},
                                {QStringLiteral("ЕКАТТЕ"), 350, Qt::AlignHCenter}});
            TNodeTree* root = t.AddNode(nullptr, QStringLiteral("ЕКАТТЕ (CL044)"));
            TNodeTree* sofia = t.AddNode(root, QStringLiteral("обл. София"));
            TNodeTree* samokov = t.AddNode(sofia, QStringLiteral("общ. Самоков"));
            t.AddNode(samokov, QStringLiteral("гр. Самоков"), TNodeData::Of(TPerson{{}, QStringLiteral("65231")}));
            t.AddNode(samokov, QStringLiteral("с. Белчин"), TNodeData::Of(TPerson{{}, QStringLiteral("03561")}));
            TNodeTree* varna = t.AddNode(root, QStringLiteral("обл. Варна"));
            t.AddNode(varna, QStringLiteral("общ. Аврен"));
            t.SetDataSize(int(sizeof(TPerson)));
            // Called after all nodes are added. Without it a later search shows nothing, as
            // NodeTreeViewBuild shows.
            t.LoadFilters();
            // Expands the root by one level only, leaving its descendants collapsed.
            t.ExpandNode(root, false);
        });
        tree.SetSql(QString());
    }

    QStringList Shown() const
    {
        QStringList captions;
        for (const TNodeTree* node : tree.ShownNodes())
            captions << node->Caption();
        return captions;
    }

    TNodeTreeView tree;
    // Declared after tree, so the tester is destroyed first and never checks a model that is
    // already gone.
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(TreeFixture, BuildShowsEveryNodeWithTheHeaderAndThePendingExpansion)
{
    // Seven nodes in all: the root, two regions, one municipality, its two settlements, and Аврен
    // under Варна.
    EXPECT_EQ(Shown().size(), 7);
    EXPECT_FALSE(tree.isHeaderHidden());
    EXPECT_EQ(tree.Model().columnCount(), 2);
    EXPECT_EQ(tree.Model().headerData(1, Qt::Horizontal).toString(), QStringLiteral("ЕКАТТЕ"));
    EXPECT_EQ(tree.ReadColunmsWith(), 500);
    const TNodeTree* root = tree.Storage().Root().FirstChild();
    EXPECT_TRUE(tree.IsNodeExpanded(root));
    EXPECT_FALSE(tree.IsNodeExpanded(root->FirstChild()));
    // One column filter for each header section.
    EXPECT_EQ(tree.Storage().ColumnFilters().size(), 2);
}

TEST_F(TreeFixture, SearchForAGrandchildShowsItsAncestorsExpandedAndSelectsTheTopNode)
{
    // The lower-case search still finds "с. Белчин". The one match is shown with its three
    // ancestors, and the selection goes to the top node.
    EXPECT_TRUE(tree.FilterNodeByName(QStringLiteral("белчин")));
    EXPECT_EQ(tree.NumberOfMatchesFound(), 1u);
    EXPECT_EQ(Shown(), (QStringList{QStringLiteral("ЕКАТТЕ (CL044)"), QStringLiteral("обл. София"),
                                    QStringLiteral("общ. Самоков"), QStringLiteral("с. Белчин")}));
    const TNodeTree* top = tree.Storage().Root().FirstChild();
    EXPECT_EQ(tree.SelectedNode(), top);
    const TNodeTree* municipality = top->FirstChild()->FirstChild();
    EXPECT_TRUE(tree.IsNodeExpanded(municipality));

    // The second column takes part through SectionValue.
    EXPECT_TRUE(tree.FilterNodeByName(QStringLiteral("6523")));
    EXPECT_TRUE(Shown().contains(QStringLiteral("гр. Самоков")));
    EXPECT_FALSE(Shown().contains(QStringLiteral("с. Белчин")));

    // An empty search shows everything again, expanding the top node one level only.
    EXPECT_TRUE(tree.FilterNodeByName(QString()));
    EXPECT_EQ(Shown().size(), 7);
    EXPECT_TRUE(tree.IsNodeExpanded(top));
    EXPECT_FALSE(tree.IsNodeExpanded(top->FirstChild()));
}

TEST_F(TreeFixture, RepeatedUpperCaseSearchIsNotAppliedAgain)
{
    // The same upper-case text a second time returns false and is not applied again, so the
    // collapse made in between stays. The lower-case "варна" is applied and returns true, and it
    // returns true again when repeated.
    EXPECT_TRUE(tree.FilterNodeByName(QStringLiteral("ВАРНА")));
    tree.CollapseSelected(true);
    EXPECT_FALSE(tree.FilterNodeByName(QStringLiteral("ВАРНА")));
    EXPECT_FALSE(tree.IsNodeExpanded(tree.Storage().Root().FirstChild()));
    EXPECT_TRUE(tree.FilterNodeByName(QStringLiteral("варна")));
    EXPECT_TRUE(tree.FilterNodeByName(QStringLiteral("варна")));
}

TEST_F(TreeFixture, SearchWithNothingFoundLeavesAnEmptyTree)
{
    // A search is applied even when nothing matches. The model then has no rows, no node is
    // selected and the count is zero.
    EXPECT_TRUE(tree.FilterNodeByName(QStringLiteral("няма такова")));
    EXPECT_EQ(tree.Model().rowCount(), 0);
    EXPECT_EQ(tree.SelectedNode(), nullptr);
    EXPECT_EQ(tree.NumberOfMatchesFound(), 0u);
}

TEST_F(TreeFixture, RebuildAfterSearchShowsAllRowsAndForgetsTheFilter)
{
    // A rebuild empties LastFilter. The next search, even for the same word, is applied again: the
    // root, region, municipality and settlement make 4 rows.
    tree.FilterNodeByName(QStringLiteral("белчин"));
    tree.SetSql(QString());
    EXPECT_EQ(Shown().size(), 7);
    EXPECT_TRUE(tree.Storage().LastFilter().isEmpty());
    // The same search as before the rebuild is applied again.
    EXPECT_TRUE(tree.FilterNodeByName(QStringLiteral("БЕЛЧИН")));
    EXPECT_EQ(Shown().size(), 4);
}

TEST_F(TreeFixture, ExpandAndCollapseSelectedWithAndWithoutDescendants)
{
    TNodeTree* sofia = tree.Storage().Root().FirstChild()->FirstChild();
    TNodeTree* samokov = sofia->FirstChild();
    tree.SelectNode(sofia);
    ASSERT_EQ(tree.SelectedNode(), sofia);

    // With false only the selected node is expanded, and its children keep their state.
    tree.ExpandSelected(false);
    EXPECT_TRUE(tree.IsNodeExpanded(sofia));
    EXPECT_FALSE(tree.IsNodeExpanded(samokov));
    tree.ExpandSelected(true);
    EXPECT_TRUE(tree.IsNodeExpanded(samokov));
    // A collapse without descendants leaves Самоков expanded under the collapsed София. A collapse
    // with descendants closes both.
    tree.CollapseSelected(false);
    EXPECT_FALSE(tree.IsNodeExpanded(sofia));
    EXPECT_TRUE(tree.IsNodeExpanded(samokov));
    tree.ExpandSelected(false);
    tree.CollapseSelected(true);
    EXPECT_FALSE(tree.IsNodeExpanded(sofia));
    EXPECT_FALSE(tree.IsNodeExpanded(samokov));
}

TEST_F(TreeFixture, AlignmentsComeFromTheSections)
{
    const TNodeTree* settlement = tree.Storage().Root().FirstChild()->FirstChild()->FirstChild()->FirstChild();
    // Everything is expanded so that the settlement, four levels down, has a valid model index.
    tree.ExpandNode(nullptr, true);
    const QModelIndex code = tree.Model().IndexOf(settlement, 1);
    ASSERT_TRUE(code.isValid());
    EXPECT_EQ(code.data().toString(), QStringLiteral("65231"));
    // Only the horizontal bits are compared, because the role may also carry a vertical alignment.
    EXPECT_EQ(code.data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(tree.Model().IndexOf(settlement, 0).data(Qt::TextAlignmentRole).value<Qt::Alignment>() &
                  Qt::AlignHorizontal_Mask,
              Qt::AlignLeft);
}

TEST_F(TreeFixture, WideColumnsScrollTogetherWithTheHeader)
{
    // The window is shown so that the scroll bar gets its range. At 200 pixels the 500 pixels of
    // columns overflow, and the header's offset follows the scroll value. At 800 pixels nothing
    // overflows, so the maximum is 0.
    tree.show();
    tree.resize(200, 200);
    ASSERT_GT(tree.horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(tree.horizontalScrollBar()->singleStep(), 10);
    tree.horizontalScrollBar()->setValue(120);
    EXPECT_EQ(tree.header()->offset(), 120);

    tree.resize(800, 200);
    EXPECT_EQ(tree.horizontalScrollBar()->maximum(), 0);
}

TEST_F(TreeFixture, SelectedRowsUseTheSystemColourAndLongTextsAreCut)
{
    // The selection colour is fixed, and selected text keeps the normal text colour.
    EXPECT_EQ(tree.palette().color(QPalette::Active, QPalette::Highlight), QColor(223, 240, 255));
    EXPECT_EQ(tree.palette().color(QPalette::Active, QPalette::HighlightedText),
              tree.palette().color(QPalette::Active, QPalette::Text));
    EXPECT_EQ(tree.textElideMode(), Qt::ElideRight);
    EXPECT_FALSE(tree.wordWrap());
}

TEST_F(TreeFixture, StylerMakesRowsBoldAndColoured)
{
    // The styler is asked for each row. Rows that get a default TNodeStyle return no font at all,
    // as the root row at sibling(0, 0) does.
    tree.SetNodeStyler([](const TNodeTree& node) {
        TNodeStyle style;
        if (node.Caption().contains(QStringLiteral("Варна"))) {
            style.Bold = true;
            style.TextColor = QColor(7, 58, 177);
        }
        return style;
    });
    const TNodeTree* varna = tree.Storage().Root().FirstChild()->LastChild();
    const QModelIndex index = tree.Model().IndexOf(varna);
    EXPECT_TRUE(index.data(Qt::FontRole).value<QFont>().bold());
    EXPECT_EQ(index.data(Qt::ForegroundRole).value<QBrush>().color(), QColor(7, 58, 177));
    EXPECT_FALSE(index.sibling(0, 0).data(Qt::FontRole).isValid());
}

// With no sections the header is hidden and the width total is 0. The caption alone is searched
// through a single filter.
TEST(NodeTreeViewHeader, WithoutSectionsTheHeaderIsHiddenAndOneColumnFilters)
{
    TNodeTreeView tree;
    QAbstractItemModelTester tester(&tree.Model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    tree.SetBuildTree([](TNodeTreeView& t) {
        t.ClearNodes();
        t.AddNode(t.AddNode(nullptr, QStringLiteral("Потребители")), QStringLiteral("1"));
        t.LoadFilters();
    });
    tree.SetSql(QString());
    EXPECT_TRUE(tree.isHeaderHidden());
    EXPECT_EQ(tree.ReadColunmsWith(), 0);
    EXPECT_EQ(tree.Storage().ColumnFilters().size(), 1);
    EXPECT_TRUE(tree.FilterNodeByName(QStringLiteral("1")));
    EXPECT_EQ(tree.NumberOfMatchesFound(), 1u);
}

// This build never calls LoadFilters. The row is shown until a search, and then the view is left
// empty.
TEST(NodeTreeViewBuild, FiltersNeverLoadedShowNothingAfterASearch)
{
    TNodeTreeView tree;
    QAbstractItemModelTester tester(&tree.Model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    tree.SetBuildTree([](TNodeTreeView& t) {
        t.ClearNodes();
        t.AddNode(nullptr, QStringLiteral("ред"));
    });
    tree.SetSql(QString());
    EXPECT_EQ(tree.Model().rowCount(), 1);
    tree.FilterNodeByName(QStringLiteral("ред"));
    EXPECT_EQ(tree.Model().rowCount(), 0);
}

class ListFixture : public ::testing::Test
{
protected:
    // The statement text does not matter to the build lambda; SetSql only triggers the build.
    void SetUp() override
    {
        tester = std::make_unique<QAbstractItemModelTester>(&list.Model(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
        list.SetSectionValue(PersonColumn);
        list.SetBuildList([](TNodeListView& l) {
            l.ClearRows();
            l.SetColumns({QStringLiteral("Име"), QStringLiteral("ЕГН")});
            // "Иван" and "ИВАН" differ only in case, so a lower-case search has to match both.
            for (const auto& [name, id] :
                 {std::pair{"Иван Петров", "8001010000"}, {"ИВАН Колев", "9102020000"}, {"Мария Ганева", "7503030000"}})
                l.AddRow(QString::fromUtf8(name),
                         TNodeData::Of(TPerson{QString::fromUtf8(name), QString::fromUtf8(id)}));
            l.SetDataSize(int(sizeof(TPerson)));
            l.LoadFilters();
        });
        list.SetSql(QStringLiteral("SELECT ..."));
    }

    QStringList Captions() const
    {
        QStringList names;
        for (int row = 0; row < list.Model().rowCount(); ++row)
            names << list.Model().index(row, 0).data().toString();
        return names;
    }

    TNodeListView list;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(ListFixture, SearchesKeepOnlyMatchingRowsInOrder)
{
    struct Case
    {
        const char* search;
        QStringList shown;
    };
    // The cases run in order on the same list, and each search replaces the previous one. "9102"
    // is found only in the ЕГН column. The empty search restores all three rows, and "xyz" leaves
    // none.
    const Case cases[] = {
        {"иван", {QStringLiteral("Иван Петров"), QStringLiteral("ИВАН Колев")}},
        {"9102", {QStringLiteral("ИВАН Колев")}},
        {"", {QStringLiteral("Иван Петров"), QStringLiteral("ИВАН Колев"), QStringLiteral("Мария Ганева")}},
        {"xyz", {}},
    };
    for (const Case& c : cases) {
        list.FilterNodeByName(QString::fromUtf8(c.search));
        EXPECT_EQ(Captions(), c.shown) << c.search;
        EXPECT_EQ(list.NumberOfMatchesFound(), unsigned(c.shown.size())) << c.search;
    }
}

TEST_F(ListFixture, FurtherColumnsComeFromSectionValue)
{
    EXPECT_EQ(list.Model().columnCount(), 2);
    EXPECT_EQ(list.Model().index(2, 1).data().toString(), QStringLiteral("7503030000"));
    EXPECT_EQ(list.Model().headerData(1, Qt::Horizontal).toString(), QStringLiteral("ЕГН"));
    list.FilterNodeByName(QStringLiteral("Мария"));
    ASSERT_EQ(list.Model().rowCount(), 1);
    // NodeOf maps the filtered row back to its node, whose payload still carries the identifier.
    list.SelectNode(list.Model().NodeOf(list.Model().index(0, 0)));
    ASSERT_NE(list.SelectedNode(), nullptr);
    EXPECT_EQ(list.SelectedNode()->Data().As<TPerson>()->Identifier, QStringLiteral("7503030000"));
}

} // namespace
