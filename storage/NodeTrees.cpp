/*
 * Keeps a tree of linked nodes and filters it in place. TNodeTree nodes own their children through
 * parent, sibling and first/last-child links, and TNodesTree owns a root node by value. Rows are
 * copied in from a list or tree control (LoadListFrom, LoadTreeFrom). Filter upper-cases the
 * search, records it with AddFilterTo, and MarkRows flags each node found, together with its
 * ancestors. SaveListTo and SaveTreeTo then rebuild the control from the found nodes, while the
 * lazily rebuilt visible index serves item models. Each node caches its upper-cased column texts;
 * a stamp shared with the storage decides when that cache is taken again.
 */
#include "storage/NodeTrees.h"

#include "common/Errors.h"
#include "storage/TextMatch.h"

namespace {

// The constructor and Clear both use this caption, because InitializeNode empties the root's
// caption.
const QString kRootCaption = QStringLiteral("Root");

// Joins the column texts of a node's search cache. Filters never hold it in practice; when a filter or a
// column text does, the affected comparisons fall back to exact per-column texts.
constexpr QChar kColumnSeparator = QChar(0x001F);

// The next node in pre-order below `top`, or null after the last one.
TNodeTree* NextInPreOrder(TNodeTree* node, const TNodeTree* top)
{
    // Steps to the first child if there is one. Otherwise it climbs until some node on the way has
    // a next sibling, stopping at `top` so that top's own siblings are never reached. For example,
    // under top T with children A(A1) and B, the order is A, A1, B, null.
    if (node->FirstChild())
        return node->FirstChild();
    while (node != top) {
        if (node->Next())
            return node->Next();
        node = node->ParentNode();
    }
    return nullptr;
}

// The next node in pre-order below `top` that is not inside `node`'s own subtree.
TNodeTree* NextOutside(TNodeTree* node, const TNodeTree* top)
{
    // Works like NextInPreOrder without the descent into children, so the whole subtree of `node`
    // is skipped.
    while (node != top) {
        if (node->Next())
            return node->Next();
        node = node->ParentNode();
    }
    return nullptr;
}

// Writes one line as "<indent><label> : <caption>", with "null" when there is no neighbour.
void AppendLink(QString& out, const QString& indent, QLatin1StringView label, const TNodeTree* neighbour)
{
    out += indent;
    out += label;
    out += QLatin1StringView(" : ");
    out += neighbour ? neighbour->Caption() : QStringLiteral("null");
    out += QLatin1StringView("\r\n");
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// TNodeTree

TNodeTree::TNodeTree(QString caption, int dataSize) : fCaption(std::move(caption)), fDataSize(dataSize)
{
}

// The children go first, while this node's links are still intact: each child unlinks itself from
// this node's chain. This node then leaves its parent's chain.
TNodeTree::~TNodeTree()
{
    DeleteChilds();
    Unlink();
}

std::unique_ptr<TNodeTree> TNodeTree::CreateRoot(const QString& caption, int dataSize)
{
    return std::make_unique<TNodeTree>(caption, dataSize);
}

void TNodeTree::SetCaption(const QString& caption)
{
    fCaption = caption;
    // Stamp 0 never equals the storage stamp (TextsChanged skips it), so the next search takes
    // this node's texts again.
    fTextsStamp = 0;
}

void TNodeTree::SetData(TNodeData data)
{
    fData = std::move(data);
    fTextsStamp = 0;
}

TNodeData& TNodeTree::EditData()
{
    fTextsStamp = 0;
    return fData;
}

void TNodeTree::SetFound(bool found) noexcept
{
    fFound = found;
    if (!found)
        return;
    // Every ancestor up to the root is set, even when some are already found.
    for (TNodeTree* ancestor = fParentNode; ancestor; ancestor = ancestor->fParentNode)
        ancestor->fFound = true;
}

TNodeTree* TNodeTree::AddChildNode(const QString& name, TNodeData data)
{
    // The child is owned only through these links and is freed by DeleteChilds, Delete or this
    // node's destructor. It is appended after the current last child, or becomes the first child
    // too when there is none.
    auto* child = new TNodeTree(name, fDataSize);
    child->fData = std::move(data);
    child->fLevel = fLevel + 1;
    child->fParentNode = this;
    child->fPrior = fLastChild;
    if (fLastChild)
        fLastChild->fNext = child;
    else
        fFirstChild = child;
    fLastChild = child;
    return child;
}

TNodeTree* TNodeTree::FindChildNode(const QString& name) const
{
    // NextInPreOrder needs a non-const pointer. Starting at the first child with `top` set to this
    // node keeps the walk inside the subtree and leaves this node out of the comparison.
    auto* top = const_cast<TNodeTree*>(this);
    for (TNodeTree* node = fFirstChild; node; node = NextInPreOrder(node, top)) {
        if (node->fCaption == name)
            return node;
    }
    return nullptr;
}

void TNodeTree::Delete()
{
    if (fParentNode) {
        // A node below another was allocated by its parent's AddChildNode; the destructor unlinks it.
        delete this;
        return;
    }
    InitializeNode();
}

void TNodeTree::DeleteChilds()
{
    // Each delete runs the child's destructor, whose Unlink sets fLastChild to that child's prior
    // sibling. The loop therefore moves backwards and ends when no child is left.
    while (fLastChild)
        delete fLastChild;
}

// This also resets DataSize to 0 and marks the node found. Callers such as Clear restore the
// caption and DataSize they need afterwards.
void TNodeTree::InitializeNode()
{
    DeleteChilds();
    fCaption.clear();
    fData.Release();
    fLevel = 0;
    fDataSize = 0;
    fFound = true;
    fTextsStamp = 0;
    fSearchTexts.clear();
    if (!fParentNode) {
        fPrior = nullptr;
        fNext = nullptr;
    }
}

void TNodeTree::Unlink() noexcept
{
    // Patches the neighbours, or the parent's first/last link at either end. Removing B from A, B,
    // C gives A.next = C and C.prior = A.
    if (fPrior)
        fPrior->fNext = fNext;
    else if (fParentNode)
        fParentNode->fFirstChild = fNext;
    if (fNext)
        fNext->fPrior = fPrior;
    else if (fParentNode)
        fParentNode->fLastChild = fPrior;
    fPrior = nullptr;
    fNext = nullptr;
    fParentNode = nullptr;
}

QString TNodeTree::ExportNodeTree() const
{
    QString out;
    for (const TNodeTree* node = this; node; node = node->fNext) {
        // Each level indents by two tabs. After its links, each node dumps its first child, and
        // that child's call walks its siblings in turn.
        const QString indent(2 * node->fLevel, u'\t');
        out += QLatin1StringView("\r\n");
        out += indent;
        out += QLatin1StringView("Caption : ");
        out += node->fCaption;
        out += QLatin1StringView("\r\n");
        AppendLink(out, indent, QLatin1StringView("ParentNode"), node->fParentNode);
        AppendLink(out, indent, QLatin1StringView("PriorNeighbor"), node->fPrior);
        AppendLink(out, indent, QLatin1StringView("NextNeighbor"), node->fNext);
        AppendLink(out, indent, QLatin1StringView("FirstChild"), node->fFirstChild);
        AppendLink(out, indent, QLatin1StringView("LastChild"), node->fLastChild);
        out += indent;
        out += QLatin1StringView("Level : ");
        out += QString::number(node->fLevel);
        out += QLatin1StringView("\r\n");
        if (node->fFirstChild)
            out += node->fFirstChild->ExportNodeTree();
    }
    return out;
}

// ---------------------------------------------------------------------------------------------------------------
// TNodesTree

TNodesTree::TNodesTree() : fRoot(kRootCaption, 0)
{
}

TNodesTree::~TNodesTree() = default;

void TNodesTree::SetDataSize(int dataSize) noexcept
{
    fDataSize = dataSize;
    // The root takes the size as well, so children added under it inherit it through AddChildNode.
    fRoot.fDataSize = dataSize;
}

void TNodesTree::SetSectionValue(TSectionValue sectionValue)
{
    fSectionValue = std::move(sectionValue);
    TextsChanged();
}

// Every node cache taken earlier becomes stale at once, because nodes compare their stamp with
// this one.
void TNodesTree::TextsChanged() noexcept
{
    // Stamp 0 marks a node whose texts were never taken, so it is skipped on wrap-around.
    if (++fTextsStamp == 0)
        fTextsStamp = 1;
}

void TNodesTree::Clear()
{
    // The root's links are cleared, and the last filter is reset to empty text on column -1. A
    // Filter with an empty search on column -1 straight after Clear is therefore skipped as the
    // last search.
    fRoot.InitializeNode();
    fRoot.fCaption = kRootCaption;
    fRoot.fDataSize = fDataSize;
    fLastFilter.clear();
    fLastColumn = -1;
    fVisibleDirty = true;
}

TNodeTree* TNodesTree::AddChildNode(TNodeTree* node, const QString& name, TNodeData data)
{
    fVisibleDirty = true;
    return (node ? node : &fRoot)->AddChildNode(name, std::move(data));
}

void TNodesTree::DeleteNode(TNodeTree* node)
{
    fVisibleDirty = true;
    // The root lives inside the storage and is never destroyed: null or the root only removes all
    // rows.
    if (!node || node == &fRoot)
        fRoot.DeleteChilds();
    else
        node->Delete();
}

TNodeTree* TNodesTree::FindNode(const QString& name, const TNodeTree* node) const
{
    return (node ? node : &fRoot)->FindChildNode(name);
}

void TNodesTree::SetColumns(int count, const QString& defaultFilter)
{
    const qsizetype oldCount = fColumnFilters.size();
    fColumnFilters.clear();
    for (int i = 0; i < count; ++i)
        fColumnFilters.append(defaultFilter);
    // The caches hold column texts, not filters, so they are retaken only when the number of
    // columns changes.
    if (fColumnFilters.size() != oldCount)
        TextsChanged();
}

void TNodesTree::AddFilterTo(int column, const QString& filter)
{
    fLastFilter = filter;
    fLastColumn = column;
    if (column < 0) {
        for (QString& columnFilter : fColumnFilters)
            columnFilter = filter;
    } else if (column < fColumnFilters.size()) {
        fColumnFilters[column] = filter;
    }
}

TNodeData TNodesTree::CopyData(const TNodeData& data) const
{
    // With DataSize 0 or below, copies carry no record at all; otherwise the record is copied, and
    // the two sides stay independent.
    return fDataSize > 0 ? data : TNodeData();
}

void TNodesTree::LoadListFrom(const INodeListControl& list)
{
    Clear();
    const int count = list.RowCount();
    for (int row = 0; row < count; ++row)
        fRoot.AddChildNode(list.RowCaption(row), CopyData(list.RowData(row)));
}

void TNodesTree::LoadTreeFrom(const INodeTreeControl& tree)
{
    Clear();
    const int count = tree.NodeCount();
    // `copies[n]` is the storage node made for control node n. Because a parent must come earlier,
    // its copy already exists when its children are added.
    std::vector<TNodeTree*> copies;
    copies.reserve(size_t(count));
    for (int number = 0; number < count; ++number) {
        const int parent = tree.NodeParent(number);
        // This rejects a node naming itself, a later node, or a value below -1. The storage is
        // cleared before throwing, so no partial tree is left behind.
        if (parent >= number || parent < -1) {
            Clear();
            throw EError(
                QStringLiteral("Дървото не може да бъде заредено: възел %1 сочи родител %2, който не е преди него.")
                    .arg(number)
                    .arg(parent));
        }
        TNodeTree* under = parent < 0 ? &fRoot : copies[size_t(parent)];
        copies.push_back(under->AddChildNode(tree.NodeCaption(number), CopyData(tree.NodeData(number))));
    }
}

bool TNodesTree::Filter(const QString& search, int column)
{
    if (IsLastSearch(search, column))
        return false;
    AddFilterTo(column, UpperText(search));
    MarkRows();
    return true;
}

bool TNodesTree::SaveListTo(INodeListControl& list, const QString& search, int column)
{
    if (!Filter(search, column))
        return false;
    // Only the top-level found nodes are written; the list has no hierarchy. Column texts 1 .. n-1
    // are filled only with at least two columns, a record and a callback; otherwise the row gets
    // an empty list.
    list.RealisePointers();
    list.ClearRows();
    const qsizetype columns = fColumnFilters.size();
    QStringList texts;
    for (const TNodeTree* node = fRoot.fFirstChild; node; node = node->fNext) {
        if (!node->fFound)
            continue;
        TNodeData copy = CopyData(node->fData);
        texts.clear();
        if (columns >= 2 && copy && fSectionValue) {
            for (int i = 1; i < columns; ++i)
                texts.append(fSectionValue(i, copy));
        }
        list.AddRow(node->fCaption, texts, std::move(copy));
    }
    return true;
}

void TNodesTree::AddFoundNodes(INodeTreeControl& tree, const TNodeTree& parent, int parentNumber, bool& any) const
{
    for (const TNodeTree* node = parent.fFirstChild; node; node = node->fNext) {
        if (!node->fFound)
            continue;
        // The number the control returns becomes the parent for this node's found children, so
        // nodes are added in pre-order.
        const int number = tree.AddNode(parentNumber, node->fCaption, CopyData(node->fData));
        any = true;
        AddFoundNodes(tree, *node, number, any);
    }
}

bool TNodesTree::SaveTreeTo(INodeTreeControl& tree, const QString& search, int column)
{
    if (!Filter(search, column))
        return false;
    tree.RealisePointers();
    tree.ClearNodes();
    bool any = false;
    AddFoundNodes(tree, fRoot, -1, any);
    // The first node is selected only when something was added. It is fully expanded for a
    // non-empty search and by one level otherwise.
    if (any)
        tree.SelectFirstNode(!search.isEmpty());
    tree.AdjustColumnHeader();
    return true;
}

QString TNodesTree::ExportNodesTree(const TNodeTree* node) const
{
    return (node ? node : &fRoot)->ExportNodeTree();
}

QString TNodesTree::ColumnText(const TNodeTree& node, int column) const
{
    if (column == 0)
        return node.fCaption;
    if (column < 0 || !node.fData || !fSectionValue)
        return {};
    return fSectionValue(column, node.fData);
}

void TNodesTree::TakeTexts(TNodeTree& node) const
{
    // Caption "ab" with column 1 "cd" is joined as "ab␟cd" and stored as "AB␟CD". The texts count
    // as separable only when no part contains the separator.
    const qsizetype columns = fColumnFilters.size();
    QString joined = node.fCaption;
    bool separable = !joined.contains(kColumnSeparator);
    for (int i = 1; i < columns; ++i) {
        const QString text = ColumnText(node, i);
        separable = separable && !text.contains(kColumnSeparator);
        joined += kColumnSeparator;
        joined += text;
    }
    // One upper-casing of the joined texts: the separator is a control character that no case rule touches.
    node.fSearchTexts = UpperText(joined);
    node.fSearchTexts.squeeze();
    node.fTextsSeparable = separable;
    node.fTextsStamp = fTextsStamp;
}

bool TNodesTree::Matches(TNodeTree& node) const
{
    if (node.fTextsStamp != fTextsStamp)
        TakeTexts(node);
    const QStringView texts(node.fSearchTexts);
    if (!node.fTextsSeparable) {
        // A column text holds the separator itself: compare the exact column texts.
        for (int i = 0; i < fColumnFilters.size(); ++i) {
            // This slower path recomputes and upper-cases each column text on every call.
            if (ContainsText(UpperText(ColumnText(node, i)), fColumnFilters[i]))
                return true;
        }
        return false;
    }
    // Without the separator in the filter, no occurrence can straddle two columns.
    if (fOneFilter)
        return ContainsText(texts, fColumnFilters.front());
    // Each filter is tested against its own segment. For "AB␟CD", the first segment runs from 0 to
    // 2 ("AB") and the second from 3 to the end ("CD"). The segment count matches the filter
    // count, since a new column count renews the stamp.
    qsizetype start = 0;
    for (const QString& filter : fColumnFilters) {
        qsizetype end = texts.indexOf(kColumnSeparator, start);
        if (end < 0)
            end = texts.size();
        if (ContainsText(texts.sliced(start, end - start), filter))
            return true;
        start = end + 1;
    }
    return false;
}

void TNodesTree::MarkRows()
{
    fNumberOfMatchesFound = 0;
    fVisibleDirty = true;

    // With no column filters, every node is marked not found.
    TMarkMode mode = fColumnFilters.isEmpty() ? TMarkMode::None : TMarkMode::Search;
    // fOneFilter stays true only when every filter equals the first one and that first one holds
    // no separator.
    fOneFilter = !fColumnFilters.isEmpty() && !fColumnFilters.front().contains(kColumnSeparator);
    for (const QString& filter : fColumnFilters) {
        // The scan of a node stops at the first empty filter with a match, so one empty filter passes all.
        if (filter.isEmpty())
            mode = TMarkMode::All;
        if (filter != fColumnFilters.front())
            fOneFilter = false;
    }

    // Pre-order sets each node's own result before its descendants are seen. A matching descendant
    // later turns a non-matching ancestor back to found.
    for (TNodeTree* node = fRoot.fFirstChild; node; node = NextInPreOrder(node, &fRoot)) {
        const bool match = mode == TMarkMode::All || (mode == TMarkMode::Search && Matches(*node));
        node->fFound = match;
        if (!match)
            continue;
        ++fNumberOfMatchesFound;
        // Ancestors were visited before this node in this same pass, so the first one already found has
        // all of its own ancestors found too.
        for (TNodeTree* ancestor = node->fParentNode; ancestor && !ancestor->fFound; ancestor = ancestor->fParentNode)
            ancestor->fFound = true;
    }
}

void TNodesTree::RebuildVisibleIndex() const
{
    // Breadth first, so that the visible children of each node sit side by side: a node's visible children
    // are fVisible[fVisibleFirst .. fVisibleFirst + fVisibleCount).
    fVisible.clear();
    auto* root = const_cast<TNodeTree*>(&fRoot);
    // Records where this parent's visible children start in fVisible and how many there are. Each
    // child gets its row among them.
    auto appendChildren = [this](TNodeTree* parent) {
        parent->fVisibleFirst = int(fVisible.size());
        int row = 0;
        for (TNodeTree* child = parent->fFirstChild; child; child = child->fNext) {
            if (!child->fFound)
                continue;
            child->fVisibleRow = row++;
            fVisible.push_back(child);
        }
        parent->fVisibleCount = row;
    };
    appendChildren(root);
    // fVisible grows inside this loop, so the children of every visible node are indexed in turn.
    // Nodes below a hidden node are never reached and keep their old fields.
    for (size_t i = 0; i < fVisible.size(); ++i)
        appendChildren(fVisible[i]);
    fVisibleDirty = false;
}

int TNodesTree::VisibleChildCount(const TNodeTree* parent) const
{
    if (fVisibleDirty)
        RebuildVisibleIndex();
    const TNodeTree* node = parent ? parent : &fRoot;
    // The root always answers its count. Any other node answers 0 unless it is itself visible,
    // since its index fields may be stale.
    return VisibleRow(node) >= 0 || node == &fRoot ? node->fVisibleCount : 0;
}

TNodeTree* TNodesTree::VisibleChild(const TNodeTree* parent, int row) const
{
    if (row < 0 || row >= VisibleChildCount(parent))
        return nullptr;
    const TNodeTree* node = parent ? parent : &fRoot;
    // The range check above has already rebuilt the index if it was out of date.
    return fVisible[size_t(node->fVisibleFirst + row)];
}

int TNodesTree::VisibleRow(const TNodeTree* node) const
{
    if (fVisibleDirty)
        RebuildVisibleIndex();
    if (!node || node == &fRoot || !node->fParentNode)
        return -1;
    // A hidden node (or the child of one) keeps the place of an earlier index: it is visible only when its
    // parent is and that place still points back at it.
    const TNodeTree* parent = node->fParentNode;
    // The check recurses up the ancestors, so one hidden ancestor hides the whole branch.
    if (parent != &fRoot && VisibleRow(parent) < 0)
        return -1;
    const int row = node->fVisibleRow;
    if (row < 0 || row >= parent->fVisibleCount)
        return -1;
    // Stale fields can point at a slot now held by another node. The node counts as visible only
    // if that slot points back at it.
    return fVisible[size_t(parent->fVisibleFirst + row)] == node ? row : -1;
}

std::vector<TNodeTree*> TNodesTree::VisibleNodes() const
{
    std::vector<TNodeTree*> nodes;
    auto* root = const_cast<TNodeTree*>(&fRoot);
    // This walk reads fFound directly, not the index. A node that is not found is skipped together
    // with its whole subtree.
    for (TNodeTree* node = root->fFirstChild; node;) {
        if (node->fFound) {
            nodes.push_back(node);
            node = NextInPreOrder(node, root);
        } else {
            node = NextOutside(node, root);
        }
    }
    return nodes;
}
