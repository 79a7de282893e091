// One node and its relatives: links, ownership, pre-order search, found marks, the text dump.

#include "StorageFakes.h"
#include "storage/NodeTrees.h"

#include <gtest/gtest.h>

using storagetest::TPatientRow;

namespace {

// Root
//   A
//     A1
//     A2
//   B
struct SmallTree
{
    // Children come from their parent's AddChildNode with empty data; the root's data size of 8 is
    // the value the first test expects the grandchild A2 to report as well.
    SmallTree()
    {
        root = TNodeTree::CreateRoot(QStringLiteral("Root"), 8);
        a = root->AddChildNode(QStringLiteral("A"), {});
        a1 = a->AddChildNode(QStringLiteral("A1"), {});
        a2 = a->AddChildNode(QStringLiteral("A2"), {});
        b = root->AddChildNode(QStringLiteral("B"), {});
    }
    // Only the root is owned here; a, a1, a2 and b point into the tree it owns and stay valid only
    // while root lives and the node has not been deleted.
    std::unique_ptr<TNodeTree> root;
    TNodeTree* a;
    TNodeTree* a1;
    TNodeTree* a2;
    TNodeTree* b;
};

// Sibling links run both ways and end in null at either end, Level counts from 0 at the root, and
// a node that never had SetFound called reports found.
TEST(NodeTree, ChildrenAreLinkedInInsertionOrderWithLevelAndDataSize)
{
    SmallTree t;
    EXPECT_EQ(t.root->FirstChild(), t.a);
    EXPECT_EQ(t.root->LastChild(), t.b);
    EXPECT_EQ(t.a->Next(), t.b);
    EXPECT_EQ(t.b->Prior(), t.a);
    EXPECT_EQ(t.a->Prior(), nullptr);
    EXPECT_EQ(t.b->Next(), nullptr);
    EXPECT_EQ(t.a1->ParentNode(), t.a);
    EXPECT_EQ(t.a->FirstChild(), t.a1);
    EXPECT_EQ(t.a->LastChild(), t.a2);
    EXPECT_EQ(t.root->Level(), 0);
    EXPECT_EQ(t.a->Level(), 1);
    EXPECT_EQ(t.a2->Level(), 2);
    EXPECT_EQ(t.a2->DataSize(), 8);
    EXPECT_TRUE(t.a->HasChildren());
    EXPECT_FALSE(t.b->HasChildren());
    EXPECT_TRUE(t.a2->Found());
}

TEST(NodeTree, DeletingANodeRelinksItsSiblingsAndParent)
{
    struct Case
    {
        int remove;
        QString expectedOrder;
    };
    // Removing the first, middle and last of three siblings covers each relinking case: a new
    // first child, a bridged middle, a new last child.
    const Case cases[] = {{0, QStringLiteral("B,C")}, {1, QStringLiteral("A,C")}, {2, QStringLiteral("A,B")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remove);
        auto root = TNodeTree::CreateRoot(QStringLiteral("Root"), 0);
        TNodeTree* nodes[] = {root->AddChildNode(QStringLiteral("A"), {}), root->AddChildNode(QStringLiteral("B"), {}),
                              root->AddChildNode(QStringLiteral("C"), {})};
        // The removed node gets a child so the test also shows that Delete takes the subtree with
        // it: the root's search must no longer reach it.
        nodes[c.remove]->AddChildNode(QStringLiteral("child"), {});
        nodes[c.remove]->Delete();

        QStringList forward;
        for (TNodeTree* n = root->FirstChild(); n; n = n->Next())
            forward.append(n->Caption());
        // Walking back by Prior and prepending must give the same order as the forward walk, so
        // both link directions are checked after the relink.
        QStringList backward;
        for (TNodeTree* n = root->LastChild(); n; n = n->Prior())
            backward.prepend(n->Caption());
        EXPECT_EQ(forward.join(u','), c.expectedOrder);
        EXPECT_EQ(backward.join(u','), c.expectedOrder);
        EXPECT_EQ(root->FindChildNode(QStringLiteral("child")), nullptr);
    }
}

TEST(NodeTree, DestroyingNodesReleasesEveryDataRecord)
{
    TPatientRow record;
    // A weak pointer watches the shared counter without adding to it; every TNodeData::Of(record)
    // copy holds one more reference.
    std::weak_ptr<int> alive = record.Alive;
    {
        auto root = TNodeTree::CreateRoot(QStringLiteral("Root"), sizeof(TPatientRow));
        TNodeTree* parent = root->AddChildNode(QStringLiteral("P"), TNodeData::Of(record));
        parent->AddChildNode(QStringLiteral("C1"), TNodeData::Of(record));
        parent->AddChildNode(QStringLiteral("C2"), TNodeData::Of(record));
        // The local record plus the copies in P, C1 and C2 make 4.
        EXPECT_EQ(alive.use_count(), 4);

        parent->DeleteChilds();
        // DeleteChilds released C1 and C2, leaving the local record and P: 2.
        EXPECT_EQ(alive.use_count(), 2);
        EXPECT_FALSE(parent->HasChildren());
        EXPECT_EQ(parent->LastChild(), nullptr);

        parent->AddChildNode(QStringLiteral("C3"), TNodeData::Of(record));
        EXPECT_EQ(alive.use_count(), 3);
    }
    // Destroying the root at the end of the scope releases P and C3, leaving only the local
    // record.
    EXPECT_EQ(alive.use_count(), 1);
}

TEST(NodeTree, InitializeNodeClearsARootCompletely)
{
    SmallTree t;
    // Data and a cleared found mark are set first so that the reset of each is visible.
    t.root->SetData(TNodeData::Of(42));
    t.root->SetFound(false);
    t.root->InitializeNode();
    EXPECT_TRUE(t.root->Caption().isEmpty());
    EXPECT_FALSE(t.root->HasChildren());
    EXPECT_EQ(t.root->LastChild(), nullptr);
    EXPECT_TRUE(t.root->Data().IsEmpty());
    EXPECT_EQ(t.root->Level(), 0);
    EXPECT_EQ(t.root->DataSize(), 0);
    EXPECT_TRUE(t.root->Found());

    // A root is cleared in place by Delete, never freed: its owner holds it.
    t.root->AddChildNode(QStringLiteral("X"), {});
    t.root->Delete();
    EXPECT_FALSE(t.root->HasChildren());
}

TEST(NodeTree, FindChildNodeSearchesDescendantsInPreOrderAndCaseCounts)
{
    SmallTree t;
    // A later sibling and a child of an earlier sibling share a caption: the child comes first in pre-order.
    TNodeTree* deep = t.a1->AddChildNode(QStringLiteral("B"), {});
    // A1 is visited before B, so the deep B under A1 is returned rather than the root's child B.
    EXPECT_EQ(t.root->FindChildNode(QStringLiteral("B")), deep);
    EXPECT_EQ(t.root->FindChildNode(QStringLiteral("A2")), t.a2);
    // The caption comparison is case-sensitive.
    EXPECT_EQ(t.root->FindChildNode(QStringLiteral("a2")), nullptr);
    // The start node itself is never compared, only its descendants.
    EXPECT_EQ(t.root->FindChildNode(QStringLiteral("Root")), nullptr);
    EXPECT_EQ(t.a->FindChildNode(QStringLiteral("A")), nullptr);
    EXPECT_EQ(t.b->FindChildNode(QStringLiteral("A1")), nullptr);
    // The search from A stays inside A's subtree.
    t.b->AddChildNode(QStringLiteral("only-under-b"), {});
    EXPECT_EQ(t.a->FindChildNode(QStringLiteral("only-under-b")), nullptr);
}

TEST(NodeTree, FoundTrueMarksAncestorsFalseOnlyTheNode)
{
    SmallTree t;
    // Every node is cleared first because fresh nodes start out found.
    for (TNodeTree* n : {t.root.get(), t.a, t.a1, t.a2, t.b})
        n->SetFound(false);
    // Marking A2 found also marks A and Root, but not its sibling A1 or its parent's sibling B.
    t.a2->SetFound(true);
    EXPECT_TRUE(t.a2->Found());
    EXPECT_TRUE(t.a->Found());
    EXPECT_TRUE(t.root->Found());
    EXPECT_FALSE(t.a1->Found());
    EXPECT_FALSE(t.b->Found());

    // Clearing leaves the ancestors found: SetFound(false) does not walk upwards.
    t.a2->SetFound(false);
    EXPECT_FALSE(t.a2->Found());
    EXPECT_TRUE(t.a->Found());
    EXPECT_TRUE(t.root->Found());
}

TEST(NodeTree, ExportNodeTreeWritesTheExactDump)
{
    SmallTree t;
    // Each node block starts with a CR LF pair, indents by two tabs per level and names relatives
    // by caption or null; the dump goes depth first into the children before the next sibling.
    const QString expected = QStringLiteral("\r\nCaption : Root\r\n"
                                            "ParentNode : null\r\n"
                                            "PriorNeighbor : null\r\n"
                                            "NextNeighbor : null\r\n"
                                            "FirstChild : A\r\n"
                                            "LastChild : B\r\n"
                                            "Level : 0\r\n"
                                            "\r\n\t\tCaption : A\r\n"
                                            "\t\tParentNode : Root\r\n"
                                            "\t\tPriorNeighbor : null\r\n"
                                            "\t\tNextNeighbor : B\r\n"
                                            "\t\tFirstChild : A1\r\n"
                                            "\t\tLastChild : A2\r\n"
                                            "\t\tLevel : 1\r\n"
                                            "\r\n\t\t\t\tCaption : A1\r\n"
                                            "\t\t\t\tParentNode : A\r\n"
                                            "\t\t\t\tPriorNeighbor : null\r\n"
                                            "\t\t\t\tNextNeighbor : A2\r\n"
                                            "\t\t\t\tFirstChild : null\r\n"
                                            "\t\t\t\tLastChild : null\r\n"
                                            "\t\t\t\tLevel : 2\r\n"
                                            "\r\n\t\t\t\tCaption : A2\r\n"
                                            "\t\t\t\tParentNode : A\r\n"
                                            "\t\t\t\tPriorNeighbor : A1\r\n"
                                            "\t\t\t\tNextNeighbor : null\r\n"
                                            "\t\t\t\tFirstChild : null\r\n"
                                            "\t\t\t\tLastChild : null\r\n"
                                            "\t\t\t\tLevel : 2\r\n"
                                            "\r\n\t\tCaption : B\r\n"
                                            "\t\tParentNode : Root\r\n"
                                            "\t\tPriorNeighbor : A\r\n"
                                            "\t\tNextNeighbor : null\r\n"
                                            "\t\tFirstChild : null\r\n"
                                            "\t\tLastChild : null\r\n"
                                            "\t\tLevel : 1\r\n");
    EXPECT_EQ(t.root->ExportNodeTree(), expected);

    // From a node, the dump covers it and its following siblings only.
    const QString fromA2 = t.a2->ExportNodeTree();
    // A2 is at level 2, hence four tabs; its earlier sibling A1 and its parent's sibling B are
    // outside the dump.
    EXPECT_TRUE(fromA2.startsWith(QStringLiteral("\r\n\t\t\t\tCaption : A2\r\n")));
    EXPECT_FALSE(fromA2.contains(QStringLiteral("Caption : A1")));
    EXPECT_FALSE(fromA2.contains(QStringLiteral("Caption : B")));
}

} // namespace
