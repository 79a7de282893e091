/*
 * Exposes a TNodesTree through two Qt models without copying rows. The tree model stores the node
 * pointer in each index and asks the storage for visible children and rows, while the list model
 * addresses only the root's visible children by row number. Both wrap storage changes in a model
 * reset through BeginChange and EndChange, and fInChange lets SetColumns join that reset instead
 * of opening a nested one. Every cell's text comes from the storage's ColumnText; the tree model
 * adds alignment and the optional styler's bold font and colour.
 */
#include "ui/NodeModels.h"

#include <QBrush>

// ---------------------------------------------------------------------------------------------------------------
// TNodeTreeModel

TNodeTreeModel::TNodeTreeModel(TNodesTree& storage, QObject* parent) : QAbstractItemModel(parent), fStorage(storage)
{
}

void TNodeTreeModel::BeginChange()
{
    beginResetModel();
    // Set after beginResetModel so that SetColumns called inside the change skips its own reset.
    fInChange = true;
}

void TNodeTreeModel::EndChange()
{
    fInChange = false;
    endResetModel();
}

void TNodeTreeModel::SetColumns(int count, const QStringList& titles, const std::vector<Qt::Alignment>& alignments)
{
    // Inside a change the reset that ends it covers the new columns too.
    if (!fInChange)
        beginResetModel();
    // A zero or negative count still yields one column, so the caption column always exists.
    fColumns = std::max(1, count);
    fTitles = titles;
    fAlignments = alignments;
    if (!fInChange)
        endResetModel();
}

void TNodeTreeModel::SetStyler(TNodeStyler styler)
{
    fStyler = std::move(styler);
    // A new styler changes only fonts and colours, so a repaint is enough and no reset is needed.
    RowsChanged();
}

void TNodeTreeModel::RowsChanged()
{
    // Every visible row, level by level, so that views repaint whatever they show.
    std::vector<QModelIndex> parents{QModelIndex()};
    for (size_t i = 0; i < parents.size(); ++i) {
        const int rows = rowCount(parents[i]);
        if (rows == 0)
            continue;
        // One signal per parent covers all its rows and every column.
        Q_EMIT dataChanged(index(0, 0, parents[i]), index(rows - 1, fColumns - 1, parents[i]));
        for (int row = 0; row < rows; ++row)
            parents.push_back(index(row, 0, parents[i]));
    }
}

TNodeTree* TNodeTreeModel::NodeOf(const QModelIndex& index) const
{
    // An index of another model yields null rather than a foreign pointer.
    return index.isValid() && index.model() == this ? static_cast<TNodeTree*>(index.internalPointer()) : nullptr;
}

QModelIndex TNodeTreeModel::IndexOf(const TNodeTree* node, int column) const
{
    // VisibleRow is negative for a node outside the found rows, which gives an invalid index.
    const int row = fStorage.VisibleRow(node);
    if (row < 0 || column < 0 || column >= fColumns)
        return {};
    return createIndex(row, column, const_cast<TNodeTree*>(node));
}

QModelIndex TNodeTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    // Only column 0 has children, as QTreeView expects.
    if (column < 0 || column >= fColumns || (parent.isValid() && parent.column() != 0))
        return {};
    // NodeOf gives null for the invisible root's index, and null stands for the storage's root
    // here, as in the list model.
    TNodeTree* child = fStorage.VisibleChild(NodeOf(parent), row);
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex TNodeTreeModel::parent(const QModelIndex& child) const
{
    const TNodeTree* node = NodeOf(child);
    // Top-level nodes hang from the storage's root, which has no index of its own, so their parent
    // is the invalid index.
    if (!node || !node->ParentNode() || node->ParentNode() == &fStorage.Root())
        return {};
    return IndexOf(node->ParentNode());
}

int TNodeTreeModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return fStorage.VisibleChildCount(NodeOf(parent));
}

int TNodeTreeModel::columnCount(const QModelIndex& /*parent*/) const
{
    return fColumns;
}

QVariant TNodeTreeModel::data(const QModelIndex& index, int role) const
{
    const TNodeTree* node = NodeOf(index);
    if (!node)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        // The tooltip repeats the cell text, so a cut-off cell can be read in full.
        return fStorage.ColumnText(*node, index.column());
    case Qt::TextAlignmentRole: {
        const size_t column = size_t(index.column());
        // Columns without a given alignment are left-aligned; every cell is centred vertically.
        const Qt::Alignment horizontal = column < fAlignments.size() ? fAlignments[column] : Qt::AlignLeft;
        return QVariant::fromValue(horizontal | Qt::AlignVCenter);
    }
    case Qt::FontRole:
        // The styler is asked once for each role, so bold and colour are looked up separately.
        if (fStyler && fStyler(*node).Bold) {
            QFont font;
            font.setBold(true);
            return font;
        }
        return {};
    case Qt::ForegroundRole:
        if (fStyler) {
            if (const auto color = fStyler(*node).TextColor)
                return QBrush(*color);
        }
        return {};
    default:
        return {};
    }
}

QVariant TNodeTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= fColumns)
        return {};
    // Titles fewer than the columns leave the remaining headers empty.
    if (role == Qt::DisplayRole)
        return section < fTitles.size() ? fTitles.at(section) : QString();
    if (role == Qt::TextAlignmentRole) {
        const Qt::Alignment horizontal =
            size_t(section) < fAlignments.size() ? fAlignments[size_t(section)] : Qt::AlignLeft;
        return QVariant::fromValue(horizontal | Qt::AlignVCenter);
    }
    return {};
}

Qt::ItemFlags TNodeTreeModel::flags(const QModelIndex& index) const
{
    // Rows are selectable but never editable.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// ---------------------------------------------------------------------------------------------------------------
// TNodeListModel

TNodeListModel::TNodeListModel(TNodesTree& storage, QObject* parent) : QAbstractTableModel(parent), fStorage(storage)
{
}

void TNodeListModel::BeginChange()
{
    beginResetModel();
    fInChange = true;
}

void TNodeListModel::EndChange()
{
    fInChange = false;
    endResetModel();
}

void TNodeListModel::SetColumns(const QStringList& titles)
{
    if (!fInChange)
        beginResetModel();
    // An empty title list still keeps one column for the captions.
    fTitles = titles.isEmpty() ? QStringList{QString()} : titles;
    if (!fInChange)
        endResetModel();
}

TNodeTree* TNodeListModel::NodeOf(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != this)
        return nullptr;
    // The row alone locates the node; indices of this model carry no pointer.
    return fStorage.VisibleChild(nullptr, index.row());
}

QModelIndex TNodeListModel::IndexOf(const TNodeTree* node, int column) const
{
    // Only the root's children are rows here; deeper nodes have no index.
    if (!node || node->ParentNode() != &fStorage.Root())
        return {};
    const int row = fStorage.VisibleRow(node);
    return row < 0 ? QModelIndex() : index(row, column);
}

int TNodeListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : fStorage.VisibleChildCount(nullptr);
}

int TNodeListModel::columnCount(const QModelIndex& parent) const
{
    // Rows have no children columns, so the table stays flat.
    return parent.isValid() ? 0 : int(fTitles.size());
}

QVariant TNodeListModel::data(const QModelIndex& index, int role) const
{
    const TNodeTree* node = NodeOf(index);
    if (!node || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    return fStorage.ColumnText(*node, index.column());
}

QVariant TNodeListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= fTitles.size())
        return {};
    return fTitles.at(section);
}
