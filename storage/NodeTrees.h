#pragma once

#include "storage/NodeData.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

// The text of column `column` (> 0) of a row, from the row's data record.
using TSectionValue = std::function<QString(int column, const TNodeData& data)>;

// One node of a filterable tree: a caption, an owned data record and the links to its relatives.
//
// Invariants: children form a doubly linked sibling chain in insertion order; a node owns its children
// and its data record; Level is the parent's level + 1 (0 for a parentless node). A node that has a parent
// was created by that parent (AddChildNode) and lives until it is deleted or its parent goes.
class TNodeTree
{
public:
    explicit TNodeTree(QString caption = {}, int dataSize = 0);
    // Destroys the children (last to first), leaves the sibling chain and the parent's links intact
    // without this node, and releases the data record.
    ~TNodeTree();
    TNodeTree(const TNodeTree&) = delete;
    TNodeTree& operator=(const TNodeTree&) = delete;

    static std::unique_ptr<TNodeTree> CreateRoot(const QString& caption, int dataSize);

    const QString& Caption() const noexcept { return fCaption; }
    void SetCaption(const QString& caption);

    TNodeTree* ParentNode() const noexcept { return fParentNode; }
    TNodeTree* Prior() const noexcept { return fPrior; }
    TNodeTree* Next() const noexcept { return fNext; }
    TNodeTree* FirstChild() const noexcept { return fFirstChild; }
    TNodeTree* LastChild() const noexcept { return fLastChild; }
    bool HasChildren() const noexcept { return fFirstChild != nullptr; }

    const TNodeData& Data() const noexcept { return fData; }
    void SetData(TNodeData data);
    // Write access to the record; the node's search texts are taken again at the next search.
    TNodeData& EditData();

    int Level() const noexcept { return fLevel; }
    int DataSize() const noexcept { return fDataSize; }
    void SetDataSize(int dataSize) noexcept { fDataSize = dataSize; }

    bool Found() const noexcept { return fFound; }
    // true also marks every ancestor up to the root; false changes only this node.
    void SetFound(bool found) noexcept;

    // Appends a child that takes over `data`; its level is this level + 1, its DataSize this DataSize.
    TNodeTree* AddChildNode(const QString& name, TNodeData data);
    // The first descendant in pre-order (a node before its children, children in sibling order) whose
    // caption is exactly `name`; null when there is none. This node itself is not compared.
    TNodeTree* FindChildNode(const QString& name) const;

    // A node with a parent is unlinked and destroyed with its descendants (the pointer is no longer valid);
    // a parentless node is cleared in place (InitializeNode), since its owner holds it.
    void Delete();
    // Destroys all children, last to first.
    void DeleteChilds();
    // Destroys the children, clears the caption and the data, level 0, found, DataSize 0. A node that has a
    // parent keeps its place among its parent and siblings (the parent owns it); a root has no links left.
    void InitializeNode();

    // Text dump of this node and of each following sibling, each followed by its own children's dump.
    QString ExportNodeTree() const;

private:
    friend class TNodesTree;

    void Unlink() noexcept;

    QString fCaption;
    TNodeData fData;
    TNodeTree* fParentNode = nullptr;
    TNodeTree* fPrior = nullptr;
    TNodeTree* fNext = nullptr;
    TNodeTree* fFirstChild = nullptr;
    TNodeTree* fLastChild = nullptr;
    int fLevel = 0;
    int fDataSize = 0;
    bool fFound = true;

    // Search cache: the upper-cased texts of all columns, joined by a separator, taken once per node and
    // kept until the node, the column count or the column-text callback changes (stamp 0 = not taken).
    bool fTextsSeparable = true;
    quint32 fTextsStamp = 0;
    QString fSearchTexts;

    // Place among the visible (found) rows, valid while the owning storage's visible index is current.
    int fVisibleRow = -1;
    int fVisibleFirst = 0;
    int fVisibleCount = 0;
};

// The rows of a list control as the storage reads them (LoadListFrom) and rebuilds them (SaveListTo).
class INodeListControl
{
public:
    virtual ~INodeListControl() = default;

    virtual int RowCount() const = 0;
    virtual QString RowCaption(int row) const = 0;
    virtual const TNodeData& RowData(int row) const = 0;

    // Releases the data records of the rows and detaches them; errors while releasing are ignored.
    virtual void RealisePointers() = 0;
    virtual void ClearRows() = 0;
    // `columns` holds the texts of columns 1 .. n-1, or nothing.
    virtual void AddRow(const QString& caption, const QStringList& columns, TNodeData data) = 0;
};

// The nodes of a tree control, numbered in pre-order. A node's parent is -1 for a top-level node, otherwise
// the number of an earlier node.
class INodeTreeControl
{
public:
    virtual ~INodeTreeControl() = default;

    virtual int NodeCount() const = 0;
    virtual QString NodeCaption(int node) const = 0;
    virtual int NodeParent(int node) const = 0;
    virtual const TNodeData& NodeData(int node) const = 0;

    virtual void RealisePointers() = 0;
    virtual void ClearNodes() = 0;
    // Adds a node under `parent` (-1: top level) and returns the number later calls use as its parent.
    virtual int AddNode(int parent, const QString& caption, TNodeData data) = 0;
    // Selects the first top-level node and expands it, with all descendants or by one level.
    virtual void SelectFirstNode(bool expandAllLevels) = 0;
    virtual void AdjustColumnHeader() {}
};

// The filterable copy of the rows behind one list or tree control.
//
// Searching touches only this copy: it marks each node found or not (Filter), and the control, or an item
// model, shows the found ones. The visible index (VisibleChildCount / VisibleChild / VisibleRow /
// VisibleNodes) lets a model show only the found rows without copying them; it follows every change made
// through this class, and InvalidateVisible() must be called after changing nodes directly. Not thread-safe:
// the storage belongs to the thread of its control.
class TNodesTree
{
public:
    TNodesTree();
    ~TNodesTree();
    TNodesTree(const TNodesTree&) = delete;
    TNodesTree& operator=(const TNodesTree&) = delete;

    TNodeTree& Root() noexcept { return fRoot; }
    const TNodeTree& Root() const noexcept { return fRoot; }

    // The filter text last applied, upper-cased.
    const QString& LastFilter() const noexcept { return fLastFilter; }
    // Whether Filter(search, column) would be skipped as the search last applied.
    bool IsLastSearch(const QString& search, int column) const noexcept
    {
        return search == fLastFilter && column == fLastColumn;
    }
    const QStringList& ColumnFilters() const noexcept { return fColumnFilters; }

    // Above 0 when rows carry data records: copies into and out of the storage take the record along.
    int DataSize() const noexcept { return fDataSize; }
    void SetDataSize(int dataSize) noexcept;

    const TSectionValue& SectionValue() const noexcept { return fSectionValue; }
    void SetSectionValue(TSectionValue sectionValue);

    unsigned NumberOfMatchesFound() const noexcept { return fNumberOfMatchesFound; }

    // Destroys all rows, resets the root (caption "Root", DataSize kept) and empties the last filter.
    void Clear();
    // Adds under `node`, or under the root when `node` is null.
    TNodeTree* AddChildNode(TNodeTree* node, const QString& name, TNodeData data);
    // Deletes a row with its descendants (the pointer is no longer valid); null or the root clears all rows.
    void DeleteNode(TNodeTree* node);
    // FindChildNode from `node`, or from the root when `node` is null.
    TNodeTree* FindNode(const QString& name, const TNodeTree* node = nullptr) const;

    // Replaces the column filters by `count` copies of `defaultFilter`.
    void SetColumns(int count, const QString& defaultFilter);
    // Records `filter` as the last filter; column < 0 sets every column filter, a column inside the list
    // only that one, a column beyond the list none.
    void AddFilterTo(int column, const QString& filter);

    void LoadListFrom(const INodeListControl& list);
    // Throws EError when a node names a parent that does not come before it.
    void LoadTreeFrom(const INodeTreeControl& tree);
    // Filter, then rebuild the control from the found rows; returns false when the search was not applied.
    bool SaveListTo(INodeListControl& list, const QString& search, int column);
    bool SaveTreeTo(INodeTreeControl& tree, const QString& search, int column);

    QString ExportNodesTree(const TNodeTree* node = nullptr) const;

    // Applies a search without a control: upper-cases it, records it (AddFilterTo) and marks every node.
    // Returns false, changing nothing, when the same text was last applied to the same column.
    bool Filter(const QString& search, int column);

    // The text of a column as the search sees it before upper-casing: the caption for column 0, otherwise
    // SectionValue(column, data), empty without data or callback.
    QString ColumnText(const TNodeTree& node, int column) const;

    // Found children of `parent` (null: the root) in sibling order, shown only when all ancestors are found.
    int VisibleChildCount(const TNodeTree* parent) const;
    TNodeTree* VisibleChild(const TNodeTree* parent, int row) const;
    // The row of a visible node among its parent's visible children; -1 when it is not visible.
    int VisibleRow(const TNodeTree* node) const;
    // Every visible node in pre-order (the order a tree control shows them).
    std::vector<TNodeTree*> VisibleNodes() const;
    void InvalidateVisible() noexcept { fVisibleDirty = true; }

private:
    enum class TMarkMode
    {
        None,   // no column filters: nothing matches
        All,    // an empty column filter: everything matches
        Search, // only non-empty filters
    };

    void MarkRows();
    bool Matches(TNodeTree& node) const;
    void TakeTexts(TNodeTree& node) const;
    void RebuildVisibleIndex() const;
    void TextsChanged() noexcept;
    TNodeData CopyData(const TNodeData& data) const;
    void AddFoundNodes(INodeTreeControl& tree, const TNodeTree& parent, int parentNumber, bool& any) const;

    TNodeTree fRoot;
    QString fLastFilter;
    int fLastColumn = -1;
    QStringList fColumnFilters;
    int fDataSize = 0;
    TSectionValue fSectionValue;
    unsigned fNumberOfMatchesFound = 0;

    quint32 fTextsStamp = 1;
    // Set by MarkRows for Matches: every column filter is the same text, free of the separator.
    bool fOneFilter = false;

    mutable std::vector<TNodeTree*> fVisible;
    mutable bool fVisibleDirty = true;
};
