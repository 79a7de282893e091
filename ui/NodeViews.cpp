/*
 * Implements the tree and list views, each over its own TNodesTree and model. SetSql stores the
 * query and runs the owner's build callback inside one model reset, with fBuilding set so that
 * ClearNodes, AddNode and the other calls join that reset instead of resetting once per row.
 * Selections and expansions asked for during a tree build are queued and applied once the rows
 * have indices. Searches run the storage's Filter inside one reset, after which the tree view
 * makes the first found row current and opens it. Mouse clicks and Enter become NodeClicked and
 * NodeDoubleClicked with the node concerned.
 */
#include "ui/NodeViews.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

namespace {

// Shared look of lists and trees: single-line texts cut with an ellipsis, the selected row in the light blue
// of the whole system with the normal text colour, header and columns scrolled together pixel by pixel.
void SetUpView(QTreeView& view)
{
    QPalette palette = view.palette();
    // Both active and inactive groups, so a selection looks the same when the view loses focus.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight, kSelectedRowColor);
        // Selected text keeps the group's ordinary text colour instead of the highlight's.
        palette.setColor(group, QPalette::HighlightedText, palette.color(group, QPalette::Text));
    }
    view.setPalette(palette);
    view.setTextElideMode(Qt::ElideRight);
    view.setWordWrap(false);
    // Uniform row heights spare the view from measuring each of many rows.
    view.setUniformRowHeights(true);
    view.setSelectionMode(QAbstractItemView::SingleSelection);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setEditTriggers(QAbstractItemView::NoEditTriggers);
    view.setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view.horizontalScrollBar()->setSingleStep(10);
    // No stretching of the last section: widths come from the header sections, and a Fill section
    // is the one that stretches.
    view.header()->setStretchLastSection(false);
    view.header()->setSectionResizeMode(QHeaderView::Interactive);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// TNodeTreeView

TNodeTreeView::TNodeTreeView(QWidget* parent) : QTreeView(parent), fModel(new TNodeTreeModel(fStorage, this))
{
    SetUpView(*this);
    setModel(fModel);
    // Hidden until SetSql or SetColumnsHeader brings a non-empty header.
    setHeaderHidden(true);
    // A double click emits NodeDoubleClicked instead of expanding the row.
    setExpandsOnDoubleClick(false);
}

TNodeTreeView::~TNodeTreeView()
{
    // The view must forget the model before the storage it reads goes.
    setModel(nullptr);
}

void TNodeTreeView::SetSql(const QString& sql)
{
    fSql = sql;
    // Without a build callback only the query is stored.
    if (!fBuild)
        return;
    // Requests queued by an earlier build could point into nodes this build clears.
    fPendingSelection = nullptr;
    fPendingExpansions.clear();
    fBuilding = true;
    fModel->BeginChange();
    try {
        fBuild(*this);
    } catch (...) {
        fModel->EndChange();
        fBuilding = false;
        throw;
    }
    fModel->EndChange();
    fBuilding = false;
    setHeaderHidden(fHeader.empty());
    // The reset dropped the section modes and widths, so they are set again; then the queued
    // requests run now that the nodes have indices.
    ResizeColunms();
    ApplyPending();
}

void TNodeTreeView::LoadFilters()
{
    // The searchable column count follows the header, one when there is none.
    fStorage.SetColumns(fHeader.empty() ? 1 : int(fHeader.size()), QString());
}

bool TNodeTreeView::FilterNodeByName(const QString& filter, int column)
{
    // The storage skips a search identical to the last one; the view is left as it is then.
    if (fStorage.IsLastSearch(filter, column))
        return false;
    // Updates stay off through the reset and the expansions, so the view is painted once.
    setUpdatesEnabled(false);
    fModel->BeginChange();
    const bool applied = fStorage.Filter(filter, column);
    fModel->EndChange();
    // The first found top-level row becomes current; an empty search opens only that row, any
    // other search opens it all the way down so the matches show.
    if (TNodeTree* first = fStorage.VisibleChild(nullptr, 0)) {
        const QModelIndex index = fModel->IndexOf(first);
        setCurrentIndex(index);
        if (filter.isEmpty())
            expand(index);
        else
            expandRecursively(index);
    }
    ResizeColunms();
    setUpdatesEnabled(true);
    // Focus moves to the view so the arrow keys walk the results.
    setFocus();
    return applied;
}

void TNodeTreeView::SetSectionValue(TSectionValue sectionValue)
{
    fModel->BeginChange();
    // A new column function changes every cell, hence a full reset.
    fStorage.SetSectionValue(std::move(sectionValue));
    fModel->EndChange();
}

void TNodeTreeView::ClearNodes()
{
    // Inside a build SetSql's reset covers this call; outside one, the call makes its own.
    const bool own = !fBuilding;
    if (own)
        fModel->BeginChange();
    fStorage.Clear();
    // Queued requests could point at the nodes just freed.
    fPendingSelection = nullptr;
    fPendingExpansions.clear();
    if (own)
        fModel->EndChange();
}

TNodeTree* TNodeTreeView::AddNode(TNodeTree* parent, const QString& caption, TNodeData data)
{
    const bool own = !fBuilding;
    if (own)
        fModel->BeginChange();
    TNodeTree* node = fStorage.AddChildNode(parent, caption, std::move(data));
    if (own)
        fModel->EndChange();
    return node;
}

void TNodeTreeView::SelectNode(TNodeTree* node)
{
    if (fBuilding) {
        // The node has no index until the build ends; a later request replaces this one.
        fPendingSelection = node;
        return;
    }
    const QModelIndex index = fModel->IndexOf(node);
    if (index.isValid()) {
        setCurrentIndex(index);
        scrollTo(index);
    } else {
        // A hidden or null node clears both the selection and the current index.
        clearSelection();
        setCurrentIndex(QModelIndex());
    }
}

void TNodeTreeView::ExpandNode(TNodeTree* node, bool recurse)
{
    if (fBuilding) {
        // Every expansion request is kept, in order.
        fPendingExpansions.emplace_back(node, recurse);
        return;
    }
    if (!node) {
        // A null node expands the whole tree.
        expandAll();
        return;
    }
    const QModelIndex index = fModel->IndexOf(node);
    if (!index.isValid())
        return;
    // Showing a node means showing the way to it as well.
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
        expand(up);
    if (recurse)
        expandRecursively(index);
    else
        expand(index);
}

void TNodeTreeView::ApplyPending()
{
    // Expansions run before the selection, so scrollTo finds the selected row already opened.
    const auto expansions = std::exchange(fPendingExpansions, {});
    for (const auto& [node, recurse] : expansions)
        ExpandNode(node, recurse);
    if (TNodeTree* node = std::exchange(fPendingSelection, nullptr))
        SelectNode(node);
}

void TNodeTreeView::SetColumnsHeader(const TColumnsHeader& header)
{
    fHeader = header;
    QStringList titles;
    std::vector<Qt::Alignment> alignments;
    for (const TColumnSection& section : header) {
        titles << section.Text;
        alignments.push_back(section.Alignment);
    }
    // Inside a build the model joins the running reset; outside one it resets by itself.
    fModel->SetColumns(int(header.size()), titles, alignments);
    // During a build the header visibility and widths wait for the end of SetSql.
    if (!fBuilding) {
        setHeaderHidden(fHeader.empty());
        ResizeColunms();
    }
}

int TNodeTreeView::ReadColunmsWith() const
{
    int width = 0;
    // Sums only the sections the header describes.
    for (int i = 0; i < int(fHeader.size()); ++i)
        width += header()->sectionSize(i);
    return width;
}

void TNodeTreeView::ResizeColunms()
{
    for (int i = 0; i < int(fHeader.size()); ++i) {
        const TColumnSection& section = fHeader[size_t(i)];
        // A model reset forgets the modes: they are given again with the widths.
        header()->setSectionResizeMode(i, section.Fill ? QHeaderView::Stretch : QHeaderView::Interactive);
        // A Fill section keeps whatever width the stretch gives it.
        if (!section.Fill)
            header()->resizeSection(i, section.Width);
    }
}

TNodeTree* TNodeTreeView::SelectedNode() const
{
    // With single selection the first selected row is the only one.
    const QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    return rows.isEmpty() ? nullptr : fModel->NodeOf(rows.first());
}

TNodeTree* TNodeTreeView::NodeAt(const QPoint& viewportPos) const
{
    return fModel->NodeOf(indexAt(viewportPos));
}

void TNodeTreeView::ExpandSelected(bool recurse)
{
    const QModelIndex index = fModel->IndexOf(SelectedNode());
    if (!index.isValid())
        return;
    setUpdatesEnabled(false);
    if (recurse)
        expandRecursively(index);
    else
        expand(index);
    setUpdatesEnabled(true);
}

void TNodeTreeView::CollapseSelected(bool recurse)
{
    const QModelIndex index = fModel->IndexOf(SelectedNode());
    if (!index.isValid())
        return;
    setUpdatesEnabled(false);
    if (recurse) {
        // Depth first over the visible children, collapsing each one so that a later expand finds
        // the descendants closed.
        std::vector<QModelIndex> pending{index};
        while (!pending.empty()) {
            const QModelIndex current = pending.back();
            pending.pop_back();
            collapse(current);
            for (int row = 0; row < fModel->rowCount(current); ++row)
                pending.push_back(fModel->index(row, 0, current));
        }
    } else {
        collapse(index);
    }
    setUpdatesEnabled(true);
}

bool TNodeTreeView::IsNodeExpanded(const TNodeTree* node) const
{
    const QModelIndex index = fModel->IndexOf(node);
    return index.isValid() && isExpanded(index);
}

void TNodeTreeView::mousePressEvent(QMouseEvent* event)
{
    // The base class updates the selection first; a click on empty space emits a null node.
    QTreeView::mousePressEvent(event);
    Q_EMIT NodeClicked(NodeAt(event->position().toPoint()));
}

void TNodeTreeView::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTreeView::mouseDoubleClickEvent(event);
    Q_EMIT NodeDoubleClicked(NodeAt(event->position().toPoint()));
}

void TNodeTreeView::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Keypad Enter carries the keypad modifier, which is ignored; Enter with Shift, Ctrl or Alt
    // goes on to the base class.
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // Enter is the keyboard's double click; it goes no further (a dialog would press a default button).
        if (TNodeTree* node = SelectedNode())
            Q_EMIT NodeDoubleClicked(node);
        event->accept();
        return;
    }
    // NodeClicked is emitted only when the key moved the current row.
    const QModelIndex before = currentIndex();
    QTreeView::keyPressEvent(event);
    if (currentIndex() != before)
        Q_EMIT NodeClicked(SelectedNode());
}

// ---------------------------------------------------------------------------------------------------------------
// TNodeListView

TNodeListView::TNodeListView(QWidget* parent) : QTreeView(parent), fModel(new TNodeListModel(fStorage, this))
{
    SetUpView(*this);
    // A flat list needs no expand decoration and no expanding.
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setModel(fModel);
}

TNodeListView::~TNodeListView()
{
    setModel(nullptr);
}

void TNodeListView::SetSql(const QString& sql)
{
    fSql = sql;
    if (!fBuild)
        return;
    // The list keeps no queued requests, so the build is only wrapped in one reset.
    fBuilding = true;
    fModel->BeginChange();
    try {
        fBuild(*this);
    } catch (...) {
        fModel->EndChange();
        fBuilding = false;
        throw;
    }
    fModel->EndChange();
    fBuilding = false;
}

void TNodeListView::LoadFilters()
{
    // The searchable column count follows the model's title count.
    fStorage.SetColumns(fModel->columnCount(), QString());
}

bool TNodeListView::FilterNodeByName(const QString& filter, int column)
{
    // A search identical to the last one leaves the list as it is.
    if (fStorage.IsLastSearch(filter, column))
        return false;
    setUpdatesEnabled(false);
    fModel->BeginChange();
    const bool applied = fStorage.Filter(filter, column);
    fModel->EndChange();
    setUpdatesEnabled(true);
    setFocus();
    return applied;
}

void TNodeListView::SetSectionValue(TSectionValue sectionValue)
{
    fModel->BeginChange();
    fStorage.SetSectionValue(std::move(sectionValue));
    fModel->EndChange();
}

void TNodeListView::SetColumns(const QStringList& titles)
{
    // Inside a build this joins the running reset.
    fModel->SetColumns(titles);
}

void TNodeListView::ClearRows()
{
    const bool own = !fBuilding;
    // Inside a build SetSql's reset covers this call; outside one, the call makes its own.
    if (own)
        fModel->BeginChange();
    fStorage.Clear();
    if (own)
        fModel->EndChange();
}

TNodeTree* TNodeListView::AddRow(const QString& caption, TNodeData data)
{
    const bool own = !fBuilding;
    if (own)
        fModel->BeginChange();
    // Rows are always children of the root.
    TNodeTree* node = fStorage.AddChildNode(nullptr, caption, std::move(data));
    if (own)
        fModel->EndChange();
    return node;
}

TNodeTree* TNodeListView::SelectedNode() const
{
    const QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    return rows.isEmpty() ? nullptr : fModel->NodeOf(rows.first());
}

void TNodeListView::SelectNode(TNodeTree* node)
{
    const QModelIndex index = fModel->IndexOf(node);
    // A node not in the list clears the selection but leaves the current index as it was.
    if (index.isValid())
        setCurrentIndex(index);
    else
        clearSelection();
}
