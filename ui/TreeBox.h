#pragma once

#include "ui/NodeViews.h"

#include <QDialog>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QPropertyAnimation;

// The generic picker window: a searchable tree of possible values from which one leaf is accepted. Every
// code-list picker, the medicine picker, the users window and the messages viewer are this window with a
// builder of their own (installed on Tree() before its Sql is set).
//
// Rules: "Приеми" is enabled exactly when the node last clicked has no children in the storage (so region
// nodes and the root are never accepted, even when a search hides their children); a search disables it
// until a leaf is clicked again; a double click accepts when it is enabled. Derived windows may change what
// a click and the accept button do (UpdateAcceptButton, AcceptPressed).
//
// The keyboard does what the mouse does: the arrows choose a row as a click does, Enter on a row is a double click;
// a search puts the first row found under the keyboard (without accepting it), the arrow down in the search box
// goes on to the rows, Enter on a focused button presses it.
class TTreeBox : public QDialog
{
    Q_OBJECT

public:
    explicit TTreeBox(QWidget* parent = nullptr);
    ~TTreeBox() override;

    TNodeTreeView* Tree() const { return fTree; }
    QLineEdit* SearchEdit() const { return fSearch; }
    QPushButton* OverlayButton() const { return fOverlayButton; }
    QPushButton* ExpandButton() const { return fExpandButton; }
    QPushButton* ExportButton() const { return fExportButton; }
    QPushButton* AcceptButton() const { return fAccept; }
    QPushButton* CloseButton() const { return fClose; }
    QLabel* CountLabel() const { return fCount; }
    // The row under the tree where derived windows put their own controls.
    QVBoxLayout* ExtraLayout() const { return fExtraLayout; }

    // Handed to the tree, whose builder preselects the row it names.
    const QString& SelectedValue() const { return fTree->SelectedValue(); }
    void SetSelectedValue(const QString& value) { fTree->SetSelectedValue(value); }
    // A further argument for the builder.
    const QString& Reserved() const { return fReserved; }
    void SetReserved(const QString& reserved) { fReserved = reserved; }
    // Runs after each click with the clicked node, or null when the click hit none.
    void SetAfterClick(std::function<void(TNodeTree*)> afterClick) { fAfterClick = std::move(afterClick); }

    // "Брой заредени елемента : %.6d"
    void ShowLoadedCount(int count);
    // Enter in the search box or the search button.
    void Search();
    // "Разгъни / Свий дървото": the selected node with all its descendants.
    void ToggleSelected();
    // Proposes the file, writes the CSV file, reports and offers to open it. False when cancelled or failed.
    bool Export();
    // Shows the window modally; true when it closed with OK. Unattended nothing is shown (false).
    bool Execute();

    // The record of the selected node, or the empty record when it has none (or another type).
    template <class T> T SelectedRecord() const
    {
        const TNodeTree* node = fTree->SelectedNode();
        const T* record = node ? node->Data().As<T>() : nullptr;
        return record ? *record : T{};
    }

    static bool IsAcceptableNode(const TNodeTree* node) { return node && !node->HasChildren(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Sets the accept button for a clicked node (null: none); by default enabled exactly for a leaf.
    virtual void UpdateAcceptButton(TNodeTree* node);
    // The accept button was pressed; by default the window closes with OK.
    virtual void AcceptPressed();
    void ShowOverlay(bool shown);

private:
    void NodeClicked(TNodeTree* node);
    void NodeDoubleClicked(TNodeTree* node);

    TNodeTreeView* fTree = nullptr;
    QLineEdit* fSearch = nullptr;
    QPushButton* fSearchButton = nullptr;
    QPushButton* fOverlayButton = nullptr;
    QPushButton* fExpandButton = nullptr;
    QPushButton* fExportButton = nullptr;
    QPushButton* fAccept = nullptr;
    QPushButton* fClose = nullptr;
    QLabel* fCount = nullptr;
    QWidget* fOverlay = nullptr;
    QVBoxLayout* fOverlayLayout = nullptr;
    QVBoxLayout* fExtraLayout = nullptr;
    QPropertyAnimation* fOverlayAnimation = nullptr;
    QString fReserved;
    std::function<void(TNodeTree*)> fAfterClick;
};

inline const QString kExportDoneMessage = QStringLiteral("Експорта завърши!");
inline const QString kExportOpenQuestion = QStringLiteral("Желаете ли, да прегледате експортираният файл ?");
