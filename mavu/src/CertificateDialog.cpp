/*
 * Shows the store's certificates as a two-level tree, with valid, invalid and untrusted group rows
 * above their certificates, and returns the one the user chooses. TCertificateListModel keeps
 * every row in fStorage, and Regroup copies the visible nodes into fGroups, which index, parent,
 * rowCount and data read. Load and Search both reset the model and end with Regroup. A row's group
 * comes from InitialGroup until a search and from SearchGroup after it. TCertificateDialog wires
 * the search box, selection and buttons to the model, and ShowCertificateDialog runs it through
 * RunOnGuiThread and returns the accepted selection.
 */
#include "mavu/src/CertificateDialog.h"

#include "common/DateTimeUtils.h"
#include "mavu/src/GuiThread.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

namespace mavu {

namespace {

// Column order matches kHeaders in headerData and the widths in the dialog; any other column gives
// empty text.
QString RowText(const TCertificateRow& row, int column)
{
    switch (column) {
    case 0:
        return row.serial;
    case 1:
        return row.owner;
    case 2:
        return row.issuer;
    case 3:
        return row.validFrom;
    case 4:
        return row.validTo;
    default:
        return {};
    }
}

// The internal id of a group row; certificate rows carry their group + 1.
constexpr quintptr kGroupRow = 0;

} // namespace

// The storage gets the same per-column text as the view, through RowText; a node without a
// TCertificateRow gives empty text.
TCertificateListModel::TCertificateListModel(QObject* parent) : QAbstractItemModel(parent)
{
    fStorage.SetColumns(kColumns, QString());
    fStorage.SetSectionValue([](int column, const TNodeData& data) -> QString {
        const auto* row = data.As<TCertificateRow>();
        return row ? RowText(*row, column) : QString();
    });
}

// Any value other than cg_Valid and cg_Invalid gets the untrusted caption.
QString TCertificateListModel::GroupCaption(int group)
{
    switch (group) {
    case cg_Valid:
        return QStringLiteral("Валидни сертификати");
    case cg_Invalid:
        return QStringLiteral("Невалидни сертификати");
    default:
        return QStringLiteral("Недоверени сертификати");
    }
}

// Both groups are computed once per row here, so a later Search only switches which one Regroup
// uses. A new Load also leaves search mode. The caption is the serial, which Regroup sorts by.
void TCertificateListModel::Load(const std::vector<TCertificateRef>& certificates, const QDate& today)
{
    beginResetModel();
    fStorage.Clear();
    fSearched = false;
    for (const TCertificateRef& cert : certificates) {
        TCertificateRow row;
        row.cert = cert;
        row.serial = cert->SerialNumber();
        row.owner = cert->SubjectCN();
        row.issuer = DisplayIssuer(cert->IssuerCN());
        row.validFrom = FormatReadableDateTime(cert->ValidFrom());
        row.validTo = FormatReadableDateTime(cert->ValidTo());
        row.initialGroup = InitialGroup(*cert, today);
        row.searchGroup = SearchGroup(*cert, today);
        const QString caption = row.serial;
        fStorage.AddChildNode(nullptr, caption, TNodeData::Of(std::move(row)));
    }
    Regroup();
    endResetModel();
}

// fSearched stays true until the next Load, even when the text is empty, so self-signed rows keep
// their SearchGroup after the search is cleared.
void TCertificateListModel::Search(const QString& text)
{
    beginResetModel();
    fSearched = true;
    fStorage.Filter(text, -1);
    Regroup();
    endResetModel();
}

// Only visible nodes count, so rows hidden by the filter drop out of every group. The group value
// indexes fGroups directly: cg_Valid 0, cg_Invalid 1, cg_Untrusted 2.
void TCertificateListModel::Regroup()
{
    for (auto& group : fGroups)
        group.clear();
    const int count = fStorage.VisibleChildCount(nullptr);
    for (int i = 0; i < count; ++i) {
        const TNodeTree* node = fStorage.VisibleChild(nullptr, i);
        const auto* row = node->Data().As<TCertificateRow>();
        if (!row)
            continue;
        fGroups[size_t(fSearched ? row->searchGroup : row->initialGroup)].push_back(node);
    }
    // Stable sort by caption, which is the serial, so equal serials keep their storage order.
    for (auto& group : fGroups) {
        std::stable_sort(group.begin(), group.end(),
                         [](const TNodeTree* a, const TNodeTree* b) { return a->Caption() < b->Caption(); });
    }
}

// Returns nullptr for group rows and out-of-range rows. A certificate row's internal id minus one
// is its group, so id 2 reads fGroups[1].
const TCertificateRow* TCertificateListModel::RowAt(const QModelIndex& index) const
{
    if (!index.isValid() || index.internalId() == kGroupRow)
        return nullptr;
    const auto& group = fGroups[size_t(index.internalId() - 1)];
    if (index.row() < 0 || size_t(index.row()) >= group.size())
        return nullptr;
    return group[size_t(index.row())]->Data().As<TCertificateRow>();
}

// Top-level rows are groups with id kGroupRow. A child takes its parent group's row plus one as
// its id, so a child of group 2 gets id 3.
QModelIndex TCertificateListModel::index(int row, int column, const QModelIndex& parent) const
{
    if (!hasIndex(row, column, parent))
        return {};
    if (!parent.isValid())
        return createIndex(row, column, kGroupRow);
    return createIndex(row, column, quintptr(parent.row() + 1));
}

// Reverses the encoding used in index: id 3 gives group row 2, column 0.
QModelIndex TCertificateListModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || child.internalId() == kGroupRow)
        return {};
    return createIndex(int(child.internalId() - 1), 0, kGroupRow);
}

// Every group in fGroups appears at top level, even an empty one. Only column 0 of a group row has
// children, and certificate rows have none.
int TCertificateListModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return int(fGroups.size());
    if (parent.internalId() != kGroupRow || parent.column() != 0)
        return 0;
    return GroupRowCount(parent.row());
}

int TCertificateListModel::columnCount(const QModelIndex&) const
{
    return kColumns;
}

// Group rows show their caption only in column 0, in bold. Certificate rows give the same text for
// display and tooltip, so a cut-off cell can still be read in full.
QVariant TCertificateListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    if (index.internalId() == kGroupRow) {
        if (role == Qt::DisplayRole && index.column() == 0)
            return GroupCaption(index.row());
        if (role == Qt::FontRole) {
            QFont font;
            font.setBold(true);
            return font;
        }
        return {};
    }
    const TCertificateRow* row = RowAt(index);
    if (!row)
        return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return RowText(*row, index.column());
    return {};
}

// kHeaders must keep kColumns entries in RowText's column order.
QVariant TCertificateListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char* const kHeaders[kColumns] = {"Сериен номер", "Собственик", "Издател", "Валиден от", "Валиден до"};
    return section >= 0 && section < kColumns ? QString::fromUtf8(kHeaders[section]) : QVariant();
}

// Group rows are not selectable, so any selection is a certificate row, which GetResult and the
// button states rely on.
Qt::ItemFlags TCertificateListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (index.internalId() == kGroupRow)
        return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

TCertificateDialog::TCertificateDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CertificateDialog"));
    setWindowTitle(QStringLiteral("Сертификати"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    resize(870, 423);

    auto* band = new QWidget(this);
    band->setObjectName(QStringLiteral("topBand"));
    band->setAutoFillBackground(true);
    QPalette white = band->palette();
    white.setColor(QPalette::Window, Qt::white);
    band->setPalette(white);
    auto* picture = new QLabel(band);
    picture->setPixmap(style()->standardIcon(QStyle::SP_DialogApplyButton).pixmap(48, 48));
    auto* title = new QLabel(QStringLiteral("Потребителски сертификати"), band);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    auto* subtitle = new QLabel(QStringLiteral("Налични сертификати на текущия потребител"), band);
    auto* searchLabel = new QLabel(QStringLiteral("Търси"), band);
    fSearch = new QLineEdit(band);
    fSearch->setObjectName(QStringLiteral("searchEdit"));
    fSearch->setFixedWidth(220);
    auto* titles = new QVBoxLayout;
    titles->addWidget(title);
    titles->addWidget(subtitle);
    auto* bandLayout = new QHBoxLayout(band);
    bandLayout->addWidget(picture);
    bandLayout->addLayout(titles);
    bandLayout->addStretch(1);
    bandLayout->addWidget(searchLabel);
    bandLayout->addWidget(fSearch);

    fModel = new TCertificateListModel(this);
    fList = new QTreeView(this);
    fList->setObjectName(QStringLiteral("certificateList"));
    fList->setModel(fModel);
    fList->setSelectionBehavior(QAbstractItemView::SelectRows);
    fList->setSelectionMode(QAbstractItemView::SingleSelection);
    fList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fList->setUniformRowHeights(true);
    fList->setExpandsOnDoubleClick(false);
    // Widths follow the column order of RowText.
    const int widths[TCertificateListModel::kColumns] = {250, 200, 200, 100, 100};
    for (int i = 0; i < TCertificateListModel::kColumns; ++i)
        fList->setColumnWidth(i, widths[i]);

    // Stays hidden until LoadCertificates finds problems. Plain text keeps file names and messages
    // from being read as markup.
    fProblems = new QLabel(this);
    fProblems->setObjectName(QStringLiteral("storeProblems"));
    fProblems->setWordWrap(true);
    fProblems->setTextFormat(Qt::PlainText);
    QPalette red = fProblems->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    fProblems->setPalette(red);
    fProblems->hide();

    fInfo = new QPushButton(QStringLiteral("Информация за сертификата"), this);
    fInfo->setObjectName(QStringLiteral("infoButton"));
    fChoose = new QPushButton(QStringLiteral("Избери"), this);
    fChoose->setObjectName(QStringLiteral("chooseButton"));
    QFont chooseFont = fChoose->font();
    chooseFont.setBold(true);
    fChoose->setFont(chooseFont);
    fClose = new QPushButton(QStringLiteral("Затвори"), this);
    fClose->setObjectName(QStringLiteral("closeButton"));
    // Enter belongs to the search box: no button may take it as "accept".
    for (QPushButton* b : {fInfo, fChoose, fClose}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(fInfo);
    buttons->addStretch(1);
    buttons->addWidget(fChoose);
    buttons->addWidget(fClose);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(band);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(8, 0, 8, 0);
    body->addWidget(fProblems);
    body->addWidget(fList, 1);
    body->addLayout(buttons);
    layout->addLayout(body, 1);

    connect(fSearch, &QLineEdit::returnPressed, this, &TCertificateDialog::ApplySearch);
    connect(fList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TCertificateDialog::SelectionChanged);
    // A reset drops the selection and the expansion state, so after every Load or Search the
    // groups are expanded again and the buttons re-evaluated.
    connect(fModel, &QAbstractItemModel::modelReset, this, [this] {
        ExpandGroups();
        SelectionChanged();
    });
    // Double-clicking a group row does nothing. On a certificate row the click also selects it, so
    // after accept GetResult returns that row.
    connect(fList, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
        if (fModel->RowAt(index))
            accept();
    });
    // Accepts only while a certificate is selected; SelectionChanged also keeps the button
    // disabled otherwise.
    connect(fChoose, &QPushButton::clicked, this, [this] {
        if (GetResult())
            accept();
    });
    connect(fClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(fInfo, &QPushButton::clicked, this, &TCertificateDialog::ShowDetails);
    // Starts with Choose and Info disabled, since nothing is selected yet.
    SelectionChanged();
}

// Shows one problem per line above the list; the label is visible only when the last Open left
// files out.
void TCertificateDialog::LoadCertificates(const TCertStore& store, const QDate& today)
{
    fModel->Load(store.Certificates(), today);
    fProblems->setText(store.Problems().join(u'\n'));
    fProblems->setVisible(!store.Problems().isEmpty());
}

// Under single selection the first selected row is the only one. Returns null when nothing is
// selected.
TCertificateRef TCertificateDialog::GetResult() const
{
    const QModelIndexList rows = fList->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return nullptr;
    const TCertificateRow* row = fModel->RowAt(rows.front());
    return row ? row->cert : nullptr;
}

// Runs only on Enter, not on each keystroke.
void TCertificateDialog::ApplySearch()
{
    fModel->Search(fSearch->text());
}

void TCertificateDialog::SelectionChanged()
{
    const bool any = GetResult() != nullptr;
    fChoose->setEnabled(any);
    fInfo->setEnabled(any);
}

// Group captions span all columns. Only the valid group is expanded; the invalid and untrusted
// groups stay collapsed.
void TCertificateDialog::ExpandGroups()
{
    for (int group = 0; group < fModel->rowCount(); ++group) {
        const QModelIndex index = fModel->index(group, 0);
        fList->setFirstColumnSpanned(group, QModelIndex(), true);
        fList->setExpanded(index, group == cg_Valid);
    }
}

// Opens modal details for the selected certificate; this reads no private key.
void TCertificateDialog::ShowDetails()
{
    const TCertificateRef cert = GetResult();
    if (!cert)
        return;
    TCertificateDetailsDialog details(*cert, this);
    details.exec();
}

// The general tab lists the Details() rows as selectable labels. The second tab holds the OpenSSL
// dump followed by the PEM text, unwrapped so that their columns line up.
TCertificateDetailsDialog::TCertificateDetailsDialog(const TStoreCertificate& cert, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CertificateDetailsDialog"));
    setWindowTitle(QStringLiteral("Информация за сертификата"));
    resize(640, 480);
    auto* tabs = new QTabWidget(this);
    auto* general = new QWidget(tabs);
    auto* form = new QFormLayout(general);
    for (const auto& [label, value] : cert.Details()) {
        auto* text = new QLabel(value, general);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text->setWordWrap(true);
        form->addRow(label + u':', text);
    }
    tabs->addTab(general, QStringLiteral("Общи"));
    auto* dump = new QPlainTextEdit(cert.DumpText() + u'\n' + cert.Pem(), tabs);
    dump->setReadOnly(true);
    dump->setLineWrapMode(QPlainTextEdit::NoWrap);
    tabs->addTab(dump, QStringLiteral("Подробности"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addWidget(buttons);
}

// The dialog is created, filled and run inside the lambda passed to RunOnGuiThread. result stays
// null unless the dialog was accepted with a certificate selected.
TCertificateRef ShowCertificateDialog(const TCertStore& store)
{
    TCertificateRef result;
    RunOnGuiThread([&] {
        TCertificateDialog dialog;
        dialog.LoadCertificates(store);
        if (dialog.exec() == QDialog::Accepted)
            result = dialog.GetResult();
    });
    return result;
}

} // namespace mavu
