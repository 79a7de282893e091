#pragma once

#include "ui/NodeModels.h"

#include <QTreeView>
#include <functional>
#include <memory>
#include <vector>

// The colour behind a selected row of every list and tree.
inline const QColor kSelectedRowColor(223, 240, 255);

// A searchable tree control: one view over a TNodeTreeModel that it owns together with its storage.
//
// Owners fill it through the build callback, which runs whenever Sql is set:
//     tree->SetBuildTree([](TNodeTreeView& t) {
//         t.ClearNodes();
//         t.SetColumnsHeader({...});
//         TNodeTree* root = t.AddNode(nullptr, "Root caption");
//         t.AddNode(root, "row", TNodeData::Of(record));
//         t.SetDataSize(sizeof(record));
//         t.LoadFilters();
//         t.SelectNode(...); t.ExpandNode(...);
//     });
//     tree->SetSql({});
// Selections and expansions asked for during a build are applied once the build has finished.
class TNodeTreeView : public QTreeView
{
    Q_OBJECT
public:
    using TBuildTree = std::function<void(TNodeTreeView& tree)>;

    explicit TNodeTreeView(QWidget* parent = nullptr);
    ~TNodeTreeView() override;

    TNodesTree& Storage() { return fStorage; }
    const TNodesTree& Storage() const { return fStorage; }
    TNodeTreeModel& Model() const { return *fModel; }

    // --- the storage contract
    const QString& Sql() const { return fSql; }
    // Stores the text and, with a build callback, rebuilds the rows (even for an empty text).
    void SetSql(const QString& sql);
    void SetBuildTree(TBuildTree build) { fBuild = std::move(build); }
    // SetColumns(number of header sections, or 1 without a header, empty filter).
    void LoadFilters();
    // Search over the column (-1: every column); then the first top-level node is selected and expanded (all
    // levels for a non-empty search) and the control takes the focus. False when the search was not applied.
    bool FilterNodeByName(const QString& filter, int column = -1);
    void SetSectionValue(TSectionValue sectionValue);
    int DataSize() const { return fStorage.DataSize(); }
    void SetDataSize(int dataSize) { fStorage.SetDataSize(dataSize); }
    unsigned NumberOfMatchesFound() const { return fStorage.NumberOfMatchesFound(); }
    const QString& SelectedValue() const { return fSelectedValue; }
    void SetSelectedValue(const QString& value) { fSelectedValue = value; }

    // --- building
    // Releases every row record and removes every row.
    void ClearNodes();
    void RealisePointers() { ClearNodes(); }
    TNodeTree* AddNode(TNodeTree* parent, const QString& caption, TNodeData data = {});
    void SelectNode(TNodeTree* node);
    // One level, or the node and all its descendants; null expands the whole tree.
    void ExpandNode(TNodeTree* node, bool recurse);

    // --- column header
    // Replaces the sections; the header is shown only when there are some.
    void SetColumnsHeader(const TColumnsHeader& header);
    const TColumnsHeader& ColumnsHeader() const { return fHeader; }
    // Sum of the sections' widths; 0 without a header.
    int ReadColunmsWith() const;
    // Gives each column its section's width again.
    void ResizeColunms();
    void SetNodeStyler(TNodeStyler styler) { fModel->SetStyler(std::move(styler)); }

    // --- the selection
    TNodeTree* SelectedNode() const;
    TNodeTree* NodeAt(const QPoint& viewportPos) const;
    void ExpandSelected(bool recurse);
    void CollapseSelected(bool recurse);
    bool IsNodeExpanded(const TNodeTree* node) const;
    // Every node the tree holds now, in the order shown (collapsed ones included).
    std::vector<TNodeTree*> ShownNodes() const { return fStorage.VisibleNodes(); }

Q_SIGNALS:
    // A mouse click on the view (the node under the mouse, or null when it hit none), or a key that moved the current
    // node (the node the key moved to): the user chose a node.
    void NodeClicked(TNodeTree* node);
    // A double click on the view, or Enter on the current node: the user wants the node's action.
    void NodeDoubleClicked(TNodeTree* node);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ApplyPending();

    TNodesTree fStorage;
    TNodeTreeModel* fModel = nullptr;
    TColumnsHeader fHeader;
    QString fSql;
    QString fSelectedValue;
    TBuildTree fBuild;
    bool fBuilding = false;
    TNodeTree* fPendingSelection = nullptr;
    std::vector<std::pair<TNodeTree*, bool>> fPendingExpansions;
};

// A searchable list control (rows of the root's children, several columns): one view over a TNodeListModel.
// Filled like the tree through its build callback (ClearRows, AddRow, SetDataSize, LoadFilters).
class TNodeListView : public QTreeView
{
    Q_OBJECT
public:
    using TBuildList = std::function<void(TNodeListView& list)>;

    explicit TNodeListView(QWidget* parent = nullptr);
    ~TNodeListView() override;

    TNodesTree& Storage() { return fStorage; }
    TNodeListModel& Model() const { return *fModel; }

    const QString& Sql() const { return fSql; }
    void SetSql(const QString& sql);
    void SetBuildList(TBuildList build) { fBuild = std::move(build); }
    // SetColumns(number of columns, empty filter).
    void LoadFilters();
    bool FilterNodeByName(const QString& filter, int column = -1);
    void SetSectionValue(TSectionValue sectionValue);
    int DataSize() const { return fStorage.DataSize(); }
    void SetDataSize(int dataSize) { fStorage.SetDataSize(dataSize); }
    unsigned NumberOfMatchesFound() const { return fStorage.NumberOfMatchesFound(); }

    // Column titles; their number is the list's column count.
    void SetColumns(const QStringList& titles);
    void ClearRows();
    void RealisePointers() { ClearRows(); }
    TNodeTree* AddRow(const QString& caption, TNodeData data = {});

    TNodeTree* SelectedNode() const;
    void SelectNode(TNodeTree* node);

private:
    TNodesTree fStorage;
    TNodeListModel* fModel = nullptr;
    QString fSql;
    TBuildList fBuild;
    bool fBuilding = false;
};
