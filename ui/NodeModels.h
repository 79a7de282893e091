#pragma once

#include "storage/NodeTrees.h"

#include <QAbstractItemModel>
#include <QColor>
#include <QFont>
#include <functional>
#include <optional>
#include <vector>

// One section of a tree's column header: its text, width in pixels and the alignment of its column.
struct TColumnSection
{
    QString Text;
    int Width = 100;
    Qt::Alignment Alignment = Qt::AlignLeft;
    // The section takes whatever width the others leave in the view (Width is then not used), so that the
    // sections after it stay in sight at any window width.
    bool Fill = false;
};
using TColumnsHeader = std::vector<TColumnSection>;

// How one row is drawn when its owner wants it to stand out (the medicine picker's preferred products).
struct TNodeStyle
{
    std::optional<QColor> TextColor;
    bool Bold = false;
};
using TNodeStyler = std::function<TNodeStyle(const TNodeTree& node)>;

// The found rows of a TNodesTree as an item model: a tree of the root's visible descendants. Nothing is copied:
// an index points at its TNodeTree, and the rows come from the storage's visible index, so a search over
// thousands of rows costs one model reset.
//
// Column 0 shows the caption, column i > 0 the storage's SectionValue(i, record). Changes to the storage go
// between BeginChange() and EndChange() (a model reset); every pointer handed out before is stale afterwards.
class TNodeTreeModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    explicit TNodeTreeModel(TNodesTree& storage, QObject* parent = nullptr);

    TNodesTree& Storage() const { return fStorage; }

    // At least one column; the header texts and alignments by column (missing ones: empty, left).
    void SetColumns(int count, const QStringList& titles = {}, const std::vector<Qt::Alignment>& alignments = {});
    void SetStyler(TNodeStyler styler);

    void BeginChange();
    void EndChange();
    // Repaints every row (after a record changed in place).
    void RowsChanged();

    TNodeTree* NodeOf(const QModelIndex& index) const;
    // The index of a visible node; invalid for hidden nodes, the root and null.
    QModelIndex IndexOf(const TNodeTree* node, int column = 0) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    TNodesTree& fStorage;
    int fColumns = 1;
    QStringList fTitles;
    std::vector<Qt::Alignment> fAlignments;
    TNodeStyler fStyler;
    bool fInChange = false;
};

// The found rows of a list (the root's children only) as a flat table: column 0 the caption, column i > 0
// SectionValue(i, record).
class TNodeListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit TNodeListModel(TNodesTree& storage, QObject* parent = nullptr);

    TNodesTree& Storage() const { return fStorage; }

    void SetColumns(const QStringList& titles);

    void BeginChange();
    void EndChange();

    TNodeTree* NodeOf(const QModelIndex& index) const;
    QModelIndex IndexOf(const TNodeTree* node, int column = 0) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    TNodesTree& fStorage;
    QStringList fTitles{QString()};
    bool fInChange = false;
};
