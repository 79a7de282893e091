/*
 * In-memory fakes of the list and tree control interfaces. Storage code fills them through the
 * overridden methods, and a test then reads the public Rows or Nodes vectors, or the Captions and
 * Outline summaries, directly. Tree nodes record their parent as an index into the same vector.
 * RealisePointers releases the data held by each row or node but keeps the captions. The list fake
 * counts calls to RealisePointers, and the tree fake counts header adjustments and records the
 * selection and expand flag.
 */
#pragma once

// Plain in-memory list and tree controls: the storage's counterpart without widgets.

#include "TestSupport.h"
#include "storage/NodeTrees.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <ostream>
#include <vector>

namespace storagetest {

// The record of a two-column patient list: the name is the caption, the identifier column 1.
struct TPatientRow
{
    QString Name;
    QString Egn;
    // Shared with the test so that it can count how many copies of the record are alive.
    std::shared_ptr<int> Alive = std::make_shared<int>(0);
};

// Answers the identifier only for column 1 and only when the data holds a TPatientRow. Any other
// column, or data of another type, gives an empty string.
inline QString PatientSection(int column, const TNodeData& data)
{
    const auto* row = data.As<TPatientRow>();
    return row && column == 1 ? row->Egn : QString();
}

class TFakeList : public INodeListControl
{
public:
    struct TRow
    {
        QString Caption;
        QStringList Columns;
        TNodeData Data;
    };

    int RowCount() const override { return int(Rows.size()); }
    // The row index is not range-checked here, so callers must pass 0 to RowCount() - 1.
    QString RowCaption(int row) const override { return Rows[size_t(row)].Caption; }
    const TNodeData& RowData(int row) const override { return Rows[size_t(row)].Data; }
    void RealisePointers() override
    {
        // Counts calls so that a test can check that the storage released its data. The rows and
        // their captions remain; only each row's Data is released.
        ++Realised;
        for (TRow& row : Rows)
            row.Data.Release();
    }
    void ClearRows() override { Rows.clear(); }
    void AddRow(const QString& caption, const QStringList& columns, TNodeData data) override
    {
        // The data is moved into the row, and rows keep the order in which AddRow was called.
        Rows.push_back({caption, columns, std::move(data)});
    }

    QStringList Captions() const
    {
        QStringList captions;
        for (const TRow& row : Rows)
            captions.append(row.Caption);
        return captions;
    }

    std::vector<TRow> Rows;
    int Realised = 0;
};

class TFakeTree : public INodeTreeControl
{
public:
    struct TNode
    {
        // -1 marks a root. Any other value is the index in Nodes of the node that AddNode returned
        // for the parent.
        int Parent = -1;
        QString Caption;
        TNodeData Data;
    };

    int NodeCount() const override { return int(Nodes.size()); }
    QString NodeCaption(int node) const override { return Nodes[size_t(node)].Caption; }
    int NodeParent(int node) const override { return Nodes[size_t(node)].Parent; }
    const TNodeData& NodeData(int node) const override { return Nodes[size_t(node)].Data; }
    void RealisePointers() override
    {
        for (TNode& node : Nodes)
            node.Data.Release();
    }
    void ClearNodes() override
    {
        // Clearing also resets the selection and the expand flag, so a refill is observed as if on
        // a new control.
        Nodes.clear();
        Selected = -1;
        ExpandedAll = false;
    }
    int AddNode(int parent, const QString& caption, TNodeData data) override
    {
        Nodes.push_back({parent, caption, std::move(data)});
        // Answers the new node's index, which the caller passes as `parent` for its children. For
        // example, a root gets 0, and AddNode(0, "B", ...) then gets 1.
        return int(Nodes.size()) - 1;
    }
    void SelectFirstNode(bool expandAllLevels) override
    {
        // Selects node 0 and records the expand flag. It does not check that any node exists.
        Selected = 0;
        ExpandedAll = expandAllLevels;
    }
    void AdjustColumnHeader() override { ++HeaderAdjusted; }

    // "caption<parent caption" per node, in the control's order.
    QStringList Outline() const
    {
        QStringList lines;
        for (const TNode& node : Nodes)
            lines.append(node.Caption + u'<' + (node.Parent < 0 ? QString() : Nodes[size_t(node.Parent)].Caption));
        return lines;
    }

    std::vector<TNode> Nodes;
    int Selected = -1;
    bool ExpandedAll = false;
    int HeaderAdjusted = 0;
};

} // namespace storagetest
