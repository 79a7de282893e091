#pragma once

// The certificate dialog: the certificates of a store in three groups (valid, invalid, untrusted), searchable,
// with a details window; returns the chosen certificate.

#include "mavu/src/CertStore.h"
#include "storage/NodeTrees.h"

#include <QAbstractItemModel>
#include <QDate>
#include <QDialog>
#include <array>
#include <vector>

class QLineEdit;
class QPushButton;
class QTreeView;

class QLabel;

namespace mavu {

// The row record kept in the storage: the certificate and its texts as the list shows them.
struct TCertificateRow
{
    TCertificateRef cert;
    QString serial, owner, issuer, validFrom, validTo;
    TCertificateGroup initialGroup = cg_Valid;
    TCertificateGroup searchGroup = cg_Valid;
};

// Groups as top-level rows, certificates below them, five columns. The rows come from a TNodesTree that holds one
// node per certificate; a search marks the nodes and the model shows the found ones, each group sorted by the
// first column.
class TCertificateListModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    static constexpr int kColumns = 5;

    explicit TCertificateListModel(QObject* parent = nullptr);

    void Load(const std::vector<TCertificateRef>& certificates, const QDate& today);
    // Filters by the text (upper-cased, over all columns; empty shows all) and groups the rows by the rule after
    // a search.
    void Search(const QString& text);

    int GroupRowCount(int group) const { return int(fGroups[size_t(group)].size()); }
    const TCertificateRow* RowAt(const QModelIndex& index) const;
    static QString GroupCaption(int group);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void Regroup();

    TNodesTree fStorage;
    bool fSearched = false;
    std::array<std::vector<const TNodeTree*>, 3> fGroups;
};

class TCertificateDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TCertificateDialog(QWidget* parent = nullptr);

    // Fills the list from a store (certificates in store order); the files the store left out are named above the
    // list with the reason (label "storeProblems", hidden when there are none).
    void LoadCertificates(const TCertStore& store, const QDate& today = QDate::currentDate());
    // The selected row's certificate after acceptance; null otherwise.
    TCertificateRef GetResult() const;

    TCertificateListModel* Model() const { return fModel; }
    QTreeView* List() const { return fList; }

private:
    void ApplySearch();
    void SelectionChanged();
    void ShowDetails();
    void ExpandGroups();

    TCertificateListModel* fModel;
    QTreeView* fList;
    QLabel* fProblems;
    QLineEdit* fSearch;
    QPushButton* fInfo;
    QPushButton* fChoose;
    QPushButton* fClose;
};

// Shows the certificate's fields (the platform has no details window of its own).
class TCertificateDetailsDialog : public QDialog
{
    Q_OBJECT

public:
    TCertificateDetailsDialog(const TStoreCertificate& cert, QWidget* parent);
};

// Shows the dialog modally on the GUI thread over the store; null when cancelled or when there is no GUI.
TCertificateRef ShowCertificateDialog(const TCertStore& store);

} // namespace mavu
