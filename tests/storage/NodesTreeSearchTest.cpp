// The storage behind a list or tree control: loading, the matching rule, the rebuild of the control and the
// visible index for item models.

#include "StorageFakes.h"
#include "common/Errors.h"
#include "storage/NodeTrees.h"
#include "storage/TextMatch.h"

#include <gtest/gtest.h>

using storagetest::PatientSection;
using storagetest::TFakeList;
using storagetest::TFakeTree;
using storagetest::TPatientRow;

namespace {

// A two-column patient list (name, identifier), filled the way every owner fills one: rows into the
// control, the row size, LoadFilters, then the copy into the storage.
struct PatientList
{
    // Each row carries the shared alive counter, so its use count tells how many copies of a
    // patient record exist across the control and the storage; the local row is gone after each
    // loop pass.
    explicit PatientList(std::initializer_list<std::pair<const char*, const char*>> patients)
    {
        for (const auto& [name, egn] : patients) {
            TPatientRow row{QString::fromUtf8(name), QString::fromUtf8(egn)};
            row.Alive = alive;
            control.AddRow(row.Name, {row.Egn}, TNodeData::Of(row));
        }
        storage.SetSectionValue(PatientSection);
        storage.SetDataSize(sizeof(TPatientRow));
        storage.SetColumns(2, QString());
        storage.LoadListFrom(control);
    }

    // Column -1 sets the text as the filter of every column, as AddFilterTo shows; the result is
    // false when the search was skipped and the control left as it was.
    bool Search(const char* text) { return storage.SaveListTo(control, QString::fromUtf8(text), -1); }
    QStringList Shown() const { return control.Captions(); }

    std::shared_ptr<int> alive = std::make_shared<int>(0);
    TFakeList control;
    TNodesTree storage;
};

TEST(NodesTreeSearch, TwoColumnListMatchesNamesAndIdentifiers)
{
    PatientList list{{"Иван Петров", "8001010000"}, {"ИВАН Георгиев", "9202020000"}, {"Мария Колева", "7503030000"}};

    // The search text is upper-cased before matching, so иван finds both the mixed-case and the
    // all-capital name, while Мария stays out.
    EXPECT_TRUE(list.Search("иван"));
    EXPECT_EQ(list.Shown(), (QStringList{QStringLiteral("Иван Петров"), QStringLiteral("ИВАН Георгиев")}));
    EXPECT_EQ(list.storage.NumberOfMatchesFound(), 2u);
    // Rebuilt rows carry the identifier as their second column and their own copy of the record.
    ASSERT_EQ(list.control.Rows.size(), 2u);
    EXPECT_EQ(list.control.Rows[1].Columns, QStringList{QStringLiteral("9202020000")});
    ASSERT_NE(list.control.Rows[1].Data.As<TPatientRow>(), nullptr);
    EXPECT_EQ(list.control.Rows[1].Data.As<TPatientRow>()->Egn, QStringLiteral("9202020000"));

    // Matched in column 1 through SectionValue only.
    EXPECT_TRUE(list.Search("9202"));
    EXPECT_EQ(list.Shown(), QStringList{QStringLiteral("ИВАН Георгиев")});
    EXPECT_EQ(list.storage.NumberOfMatchesFound(), 1u);
}

// Realised counts how often the control was rebuilt; a skipped search must leave it unchanged.
TEST(NodesTreeSearch, RepeatedSearchIsSkippedOnlyWhenAlreadyUpperCase)
{
    PatientList list{{"Иван Петров", "8001010000"}, {"Мария Колева", "7503030000"}};

    EXPECT_TRUE(list.Search("ИВАН"));
    EXPECT_EQ(list.control.Realised, 1);
    // The same upper-case text again returns false and leaves the control showing the previous
    // result.
    EXPECT_FALSE(list.Search("ИВАН"));
    EXPECT_EQ(list.control.Realised, 1);
    EXPECT_EQ(list.Shown(), QStringList{QStringLiteral("Иван Петров")});

    // The stored filter is upper-cased, so a text with small letters is applied again, with the same result.
    EXPECT_TRUE(list.Search("мария"));
    EXPECT_TRUE(list.Search("мария"));
    // Each мария search rebuilt the control after the first ИВАН, making 3; the stored filter
    // МАРИЯ never equals the small-letter text.
    EXPECT_EQ(list.control.Realised, 3);
    EXPECT_EQ(list.Shown(), QStringList{QStringLiteral("Мария Колева")});
    EXPECT_EQ(list.storage.LastFilter(), QStringLiteral("МАРИЯ"));
}

TEST(NodesTreeSearch, ClearingTheSearchShowsAndCountsEveryRow)
{
    PatientList list{{"Иван", "1"}, {"Мария", "2"}, {"Петър", "3"}};
    list.Search("петър");
    ASSERT_EQ(list.Shown().size(), 1);

    // An empty search text becomes an empty filter, which lets every row through, so all three
    // rows return and count as matches.
    EXPECT_TRUE(list.Search(""));
    EXPECT_EQ(list.Shown(), (QStringList{QStringLiteral("Иван"), QStringLiteral("Мария"), QStringLiteral("Петър")}));
    EXPECT_EQ(list.storage.NumberOfMatchesFound(), 3u);
}

// Without a SetColumns call the storage has no column filters, and with none a row never matches,
// not even for an empty text.
TEST(NodesTreeSearch, NoColumnFiltersShowsNothing)
{
    TFakeList control;
    control.AddRow(QStringLiteral("Иван"), {}, {});
    TNodesTree storage;
    storage.LoadListFrom(control);

    for (const QString& search : {QStringLiteral("ИВАН"), QString(), QStringLiteral("x")}) {
        SCOPED_TRACE(search.toStdString());
        storage.SaveListTo(control, search, -1);
        EXPECT_TRUE(control.Rows.empty());
        EXPECT_EQ(storage.NumberOfMatchesFound(), 0u);
    }
}

TEST(NodesTreeSearch, DataSizeZeroCopiesNoRecords)
{
    PatientList list{{"Иван", "8001010000"}, {"Мария", "7503030000"}};
    // The reload replaces the storage's nodes from the control, this time without copying any row
    // data.
    list.storage.SetDataSize(0);
    list.storage.LoadListFrom(list.control);
    list.storage.SetColumns(2, QString());

    // Without records in the storage, column 1 has no text to match and rebuilt rows have no columns.
    EXPECT_TRUE(list.Search("8001"));
    EXPECT_TRUE(list.Shown().isEmpty());
    // ИВАН still matches, through the caption, which the node holds apart from its record.
    EXPECT_TRUE(list.Search("ИВАН"));
    ASSERT_EQ(list.control.Rows.size(), 1u);
    EXPECT_TRUE(list.control.Rows[0].Data.IsEmpty());
    EXPECT_TRUE(list.control.Rows[0].Columns.isEmpty());
}

TEST(NodesTreeSearch, CopiesOfRecordsAreIndependentAndReleased)
{
    PatientList list{{"Иван", "8001010000"}};
    std::weak_ptr<int> alive = list.alive;
    // Dropping the list's own reference leaves only record copies in the count.
    list.alive.reset();
    EXPECT_EQ(alive.use_count(), 2); // the control's row and the storage's node

    // Changing the control's copy leaves the storage's copy as it was, so the two hold separate
    // records.
    list.control.Rows[0].Data.As<TPatientRow>()->Egn = QStringLiteral("changed");
    EXPECT_EQ(list.storage.Root().FirstChild()->Data().As<TPatientRow>()->Egn, QStringLiteral("8001010000"));

    // The rebuild gives the control a fresh copy from the storage and the old one is released, so
    // the count stays 2.
    list.Search("ИВАН");
    EXPECT_EQ(alive.use_count(), 2);
    list.control.Rows[0].Data.As<TPatientRow>()->Egn = QStringLiteral("changed again");
    EXPECT_EQ(list.storage.Root().FirstChild()->Data().As<TPatientRow>()->Egn, QStringLiteral("8001010000"));

    // Clear drops the storage's node and its record, leaving only the control's row.
    list.storage.Clear();
    EXPECT_EQ(alive.use_count(), 1);
}

// Upper-casing covers Bulgarian letters including ѝ and ё as well as Latin; distinct letters such
// as ж and ш, or Е and ё, never fold together.
TEST(NodesTreeSearch, CyrillicAndLatinMatchRegardlessOfCase)
{
    struct Case
    {
        const char* text;
        const char* search;
        bool match;
    };
    const Case cases[] = {
        {"жълтеница", "ЖЪЛТ", true},
        {"ЖЪЛТЕНИЦА", "жълт", true},
        {"тя ѝ каза", "Ѝ КАЗА", true},
        {"ТЯ Ѝ КАЗА", "ѝ каза", true},
        {"ёж", "ЁЖ", true},
        {"ЁЖ", "ёж", true},
        {"Paracetamol", "CETAM", true},
        {"Парацетамол", "пара", true},
        {"ж", "ш", false},
        {"Е", "ё", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.search);
        PatientList list{{c.text, ""}};
        list.Search(c.search);
        EXPECT_EQ(list.Shown().size(), c.match ? 1 : 0);
    }
    // UpperText maps ж, ѝ and ё to their own capitals, keeping ѝ and ё apart from И and Е.
    EXPECT_EQ(UpperText(QStringLiteral("жѝё")), QStringLiteral("ЖЍЁ"));
}

TEST(NodesTreeSearch, ColumnFiltersFollowTheScanRule)
{
    // Row: caption "Аспирин", column 1 "100".
    struct Case
    {
        QStringList filters;
        bool match;
    };
    // A row matches when some column that has a filter either has an empty one or contains it in
    // its upper-cased text; no filters at all never match, and caption and identifier are not
    // searched as one joined text.
    const Case cases[] = {
        {{}, false},
        {{QString()}, true},
        {{QStringLiteral("АСП"), QStringLiteral("999")}, true},
        {{QStringLiteral("XYZ"), QStringLiteral("10")}, true},
        {{QStringLiteral("XYZ"), QStringLiteral("999")}, false},
        {{QStringLiteral("XYZ"), QString()}, true}, // an empty filter lets every row through
        {{QStringLiteral("100")}, false},           // column 1 is not scanned without its filter
        {{QStringLiteral("АСПИРИН100")}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filters.join(u'|').toStdString());
        PatientList list{{"Аспирин", "100"}};
        // The number of filters is also the number of columns, so an empty list sets up a storage
        // with no columns.
        const int count = int(c.filters.size());
        list.storage.SetColumns(count, QString());
        for (int i = 1; i < count; ++i)
            list.storage.AddFilterTo(i, c.filters[i]);
        // Column 0 last, so that marking runs with every filter in place.
        EXPECT_TRUE(list.storage.Filter(count > 0 ? c.filters[0] : QStringLiteral("АСП"), count > 0 ? 0 : -1));
        EXPECT_EQ(list.storage.NumberOfMatchesFound(), c.match ? 1u : 0u);
        EXPECT_EQ(list.storage.Root().FirstChild()->Found(), c.match);
    }
}

TEST(NodesTreeSearch, AddFilterToChangesTheNamedColumnsOnly)
{
    TNodesTree storage;
    storage.SetColumns(3, QStringLiteral("D"));
    storage.AddFilterTo(1, QStringLiteral("X"));
    // Index 1 is in range and replaces that filter alone; the others keep the default D.
    EXPECT_EQ(storage.ColumnFilters(), (QStringList{QStringLiteral("D"), QStringLiteral("X"), QStringLiteral("D")}));
    storage.AddFilterTo(3, QStringLiteral("Y"));
    // Index 3 is past the last of three columns: the filters stay, but LastFilter still takes Y.
    EXPECT_EQ(storage.ColumnFilters(), (QStringList{QStringLiteral("D"), QStringLiteral("X"), QStringLiteral("D")}));
    EXPECT_EQ(storage.LastFilter(), QStringLiteral("Y"));
    storage.AddFilterTo(-1, QStringLiteral("Z"));
    EXPECT_EQ(storage.ColumnFilters(), QStringList(3, QStringLiteral("Z")));
}

TEST(NodesTreeSearch, SameTextForAnotherColumnIsApplied)
{
    PatientList list{{"Иван", "ИВАН-1"}, {"Мария", "ИВАН-2"}};
    EXPECT_TRUE(list.storage.SaveListTo(list.control, QStringLiteral("ИВАН"), 1));
    // Column 0 keeps its empty filter, which lets every row through.
    EXPECT_EQ(list.Shown().size(), 2);
    // With both filters set to @, which no row text contains, only the column searched below
    // decides the result.
    list.storage.SetColumns(2, QStringLiteral("@"));
    // ИВАН in column 0 matches the caption Иван only; the Мария row's identifier holds no @.
    EXPECT_TRUE(list.storage.SaveListTo(list.control, QStringLiteral("ИВАН"), 0));
    EXPECT_EQ(list.Shown(), QStringList{QStringLiteral("Иван")});
    // Same text, other column: the search is applied again instead of skipped, and both
    // identifiers match.
    EXPECT_TRUE(list.storage.SaveListTo(list.control, QStringLiteral("ИВАН"), 1));
    EXPECT_EQ(list.Shown(), (QStringList{QStringLiteral("Иван"), QStringLiteral("Мария")}));
}

TEST(NodesTreeSearch, MatchesNeverStraddleTwoColumns)
{
    // The joining character is built from its code point so the test can put it into search texts
    // and into a column text.
    const QString separator(QChar(0x001F));
    PatientList list{{"АБ", "ВГ"}};
    // The end of one column and the start of the next are not one text.
    EXPECT_TRUE(list.storage.Filter(QStringLiteral("БВ"), -1));
    EXPECT_EQ(list.storage.NumberOfMatchesFound(), 0u);
    // Even spelling out the joining character between Б and В finds nothing.
    EXPECT_TRUE(list.storage.Filter(QStringLiteral("Б") + separator + QStringLiteral("В"), -1));
    EXPECT_EQ(list.storage.NumberOfMatchesFound(), 0u);

    // A column text that holds the joining character itself still matches exactly.
    PatientList odd{{"АБ", ""}};
    // EditData gives write access to the storage's own copy of the record; the control's copy is
    // not touched.
    odd.storage.Root().FirstChild()->EditData().As<TPatientRow>()->Egn =
        QStringLiteral("x") + separator + QStringLiteral("y");
    EXPECT_TRUE(odd.storage.Filter(QStringLiteral("X") + separator + QStringLiteral("Y"), -1));
    EXPECT_EQ(odd.storage.NumberOfMatchesFound(), 1u);
    // The caption's end, the joining character and the start of the identifier still do not form a
    // match.
    EXPECT_TRUE(odd.storage.Filter(QStringLiteral("Б") + separator + QStringLiteral("X"), -1));
    EXPECT_EQ(odd.storage.NumberOfMatchesFound(), 0u);
}

// Every search reads the current caption, record and SectionValue, so no edit needs a reload
// before it can be found.
TEST(NodesTreeSearch, ChangedTextsAreSearchedAfterTheChange)
{
    PatientList list{{"Иван", "8001010000"}};
    TNodeTree* node = list.storage.Root().FirstChild();
    list.storage.Filter(QStringLiteral("8001"), -1);
    ASSERT_EQ(list.storage.NumberOfMatchesFound(), 1u);

    node->EditData().As<TPatientRow>()->Egn = QStringLiteral("5555");
    list.storage.Filter(QStringLiteral("5555"), -1);
    EXPECT_EQ(list.storage.NumberOfMatchesFound(), 1u);

    node->SetCaption(QStringLiteral("Йордан"));
    list.storage.Filter(QStringLiteral("йордан"), -1);
    EXPECT_EQ(list.storage.NumberOfMatchesFound(), 1u);

    // SetSectionValue takes a callable given an int and the row's data; this one returns нов for
    // any call, which the search then finds.
    list.storage.SetSectionValue([](int, const TNodeData&) { return QStringLiteral("нов"); });
    list.storage.Filter(QStringLiteral("нов"), -1);
    EXPECT_EQ(list.storage.NumberOfMatchesFound(), 1u);
}

// Root
//   Област София
//     Община Столична
//       Банкя
//       Нови Искър
//   Област Пловдив
//     Община Карлово
//       Сопот
TEST(NodesTreeSearch, TreeShowsAMatchingGrandchildWithItsAncestors)
{
    // AddNode takes the parent's index, -1 for a top-level node, and returns the new node's index,
    // so here each parent is added before its children.
    TFakeTree control;
    const int sofia = control.AddNode(-1, QStringLiteral("Област София"), {});
    const int capital = control.AddNode(sofia, QStringLiteral("Община Столична"), {});
    control.AddNode(capital, QStringLiteral("Банкя"), {});
    control.AddNode(capital, QStringLiteral("Нови Искър"), {});
    const int plovdiv = control.AddNode(-1, QStringLiteral("Област Пловдив"), {});
    const int karlovo = control.AddNode(plovdiv, QStringLiteral("Община Карлово"), {});
    control.AddNode(karlovo, QStringLiteral("Сопот"), {});

    TNodesTree storage;
    storage.SetColumns(1, QString());
    storage.LoadTreeFrom(control);

    EXPECT_TRUE(storage.SaveTreeTo(control, QStringLiteral("сопот"), -1));
    // Outline gives caption<parent caption for each shown node; Сопот brings along Карлово and
    // Пловдив, while the whole София branch is hidden.
    EXPECT_EQ(control.Outline(),
              (QStringList{QStringLiteral("Област Пловдив<"), QStringLiteral("Община Карлово<Област Пловдив"),
                           QStringLiteral("Сопот<Община Карлово")}));
    EXPECT_EQ(storage.NumberOfMatchesFound(), 1u);
    // After a search with matches the first row is selected and the whole tree expanded.
    EXPECT_EQ(control.Selected, 0);
    EXPECT_TRUE(control.ExpandedAll);

    // A matching node's non-matching children stay hidden.
    storage.SaveTreeTo(control, QStringLiteral("столична"), -1);
    EXPECT_EQ(control.Outline(),
              (QStringList{QStringLiteral("Област София<"), QStringLiteral("Община Столична<Област София")}));

    storage.SaveTreeTo(control, QString(), -1);
    // The empty search shows and counts all seven nodes, and leaves the tree unexpanded.
    EXPECT_EQ(control.Nodes.size(), 7u);
    EXPECT_EQ(storage.NumberOfMatchesFound(), 7u);
    EXPECT_FALSE(control.ExpandedAll);

    storage.SaveTreeTo(control, QStringLiteral("няма такова"), -1);
    EXPECT_TRUE(control.Nodes.empty());
    EXPECT_EQ(control.Selected, -1);
    // HeaderAdjusted equals the four SaveTreeTo calls, once per rebuild, even when nothing is
    // shown.
    EXPECT_EQ(control.HeaderAdjusted, 4);
}

TEST(NodesTreeSearch, LoadTreeRefusesAParentThatDoesNotComeFirst)
{
    TFakeTree control;
    // Entry 0 names entry 1 as its parent, which has not been loaded yet.
    control.Nodes.push_back({1, QStringLiteral("orphan"), {}});
    control.Nodes.push_back({-1, QStringLiteral("late parent"), {}});
    TNodesTree storage;
    storage.AddChildNode(nullptr, QStringLiteral("old"), {});
    // The failed load also leaves the storage empty: the earlier child old is gone.
    EXPECT_THROW(storage.LoadTreeFrom(control), EError);
    EXPECT_FALSE(storage.Root().HasChildren());
}

// Clear restores the root's caption Root, keeps the data size set by the list, and forgets the
// last filter.
TEST(NodesTreeSearch, ClearResetsRootAndLastFilter)
{
    PatientList list{{"Иван", "1"}};
    list.Search("ИВАН");
    list.storage.Root().SetCaption(QStringLiteral("other"));
    list.storage.Clear();
    EXPECT_EQ(list.storage.Root().Caption(), QStringLiteral("Root"));
    EXPECT_EQ(list.storage.Root().DataSize(), int(sizeof(TPatientRow)));
    EXPECT_TRUE(list.storage.LastFilter().isEmpty());
    EXPECT_FALSE(list.storage.Root().HasChildren());

    // After a rebuild the same search text is applied again.
    list.storage.LoadListFrom(list.control);
    EXPECT_TRUE(list.Search("ИВАН"));
}

TEST(NodesTreeSearch, FindNodeStartsAtTheRootOrTheGivenNode)
{
    TNodesTree storage;
    TNodeTree* a = storage.AddChildNode(nullptr, QStringLiteral("A"), {});
    TNodeTree* inner = storage.AddChildNode(a, QStringLiteral("X"), {});
    TNodeTree* outer = storage.AddChildNode(nullptr, QStringLiteral("X"), {});
    // Without a start node the search begins at the root, and pre-order reaches X under A before
    // the top-level X.
    EXPECT_EQ(storage.FindNode(QStringLiteral("X")), inner);
    // With outer as the start only outer's descendants are searched, and it has none.
    EXPECT_EQ(storage.FindNode(QStringLiteral("X"), outer), nullptr);
    EXPECT_EQ(storage.FindNode(QStringLiteral("X"), a), inner);
    EXPECT_EQ(storage.ExportNodesTree(), storage.Root().ExportNodeTree());
    EXPECT_EQ(storage.ExportNodesTree(a), a->ExportNodeTree());
}

TEST(NodesTreeSearch, VisibleIndexListsOnlyFoundRows)
{
    TNodesTree storage;
    storage.SetColumns(1, QString());
    TNodeTree* fruit = storage.AddChildNode(nullptr, QStringLiteral("Плодове"), {});
    TNodeTree* apple = storage.AddChildNode(fruit, QStringLiteral("Ябълка"), {});
    TNodeTree* pear = storage.AddChildNode(fruit, QStringLiteral("Круша"), {});
    TNodeTree* veg = storage.AddChildNode(nullptr, QStringLiteral("Зеленчуци"), {});
    TNodeTree* potato = storage.AddChildNode(veg, QStringLiteral("Картоф"), {});
    TNodeTree* pepper = storage.AddChildNode(veg, QStringLiteral("Пипер"), {});

    // Before any filter every node is still found, so all six show in pre-order.
    EXPECT_EQ(storage.VisibleNodes(), (std::vector<TNodeTree*>{fruit, apple, pear, veg, potato, pepper}));
    EXPECT_EQ(storage.VisibleChildCount(nullptr), 2);
    EXPECT_EQ(storage.VisibleChild(veg, 1), pepper);
    // VisibleRow is the index among visible siblings: Пипер follows Картоф.
    EXPECT_EQ(storage.VisibleRow(pepper), 1);

    // пер matches only Пипер; its parent Зеленчуци shows as an ancestor, and Картоф drops out,
    // moving Пипер up to row 0.
    storage.Filter(QStringLiteral("пер"), -1);
    EXPECT_EQ(storage.VisibleNodes(), (std::vector<TNodeTree*>{veg, pepper}));
    EXPECT_EQ(storage.VisibleChildCount(nullptr), 1);
    EXPECT_EQ(storage.VisibleChild(nullptr, 0), veg);
    EXPECT_EQ(storage.VisibleChild(nullptr, 1), nullptr);
    EXPECT_EQ(storage.VisibleChildCount(veg), 1);
    EXPECT_EQ(storage.VisibleChild(veg, 0), pepper);
    EXPECT_EQ(storage.VisibleRow(veg), 0);
    EXPECT_EQ(storage.VisibleRow(pepper), 0);
    for (TNodeTree* hidden : {fruit, apple, pear, potato}) {
        // A hidden node has no row, -1, and no visible children.
        EXPECT_EQ(storage.VisibleRow(hidden), -1) << hidden->Caption().toStdString();
        EXPECT_EQ(storage.VisibleChildCount(hidden), 0) << hidden->Caption().toStdString();
    }

    // A matching parent whose children do not match shows without them.
    storage.Filter(QStringLiteral("плод"), -1);
    EXPECT_EQ(storage.VisibleNodes(), std::vector<TNodeTree*>{fruit});
    EXPECT_EQ(storage.VisibleChildCount(fruit), 0);
    EXPECT_EQ(storage.VisibleRow(apple), -1);

    // Rows added through the storage show up at once.
    TNodeTree* cherry = storage.AddChildNode(fruit, QStringLiteral("Череша"), {});
    EXPECT_EQ(storage.VisibleChild(fruit, 0), cherry);
    storage.DeleteNode(fruit);
    // Deleting fruit leaves only nodes hidden by the плод filter, so nothing shows.
    EXPECT_TRUE(storage.VisibleNodes().empty());
    EXPECT_EQ(storage.VisibleChildCount(nullptr), 0);
    EXPECT_EQ(storage.VisibleRow(veg), -1);
}

} // namespace
