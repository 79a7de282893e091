/*
 * Builds a modal chooser over a TNodeTreeView. It has a search header, a button row, a side panel
 * that slides open beside the tree, a layout for extra controls below the tree, and a count with
 * Приеми and Затвори. Searching filters the tree and preselects the first row that
 * IsAcceptableNode allows. A click enables Приеми by the same test and then calls fAfterClick, and
 * a double-click or Enter accepts when Приеми is visible and enabled. Tab order is fixed in
 * showEvent, after anything added to fExtraLayout, and Execute returns true only when the dialog
 * was accepted.
 */
#include "ui/TreeBox.h"

#include "ui/FileDialog.h"
#include "ui/Interaction.h"
#include "ui/KeyboardNavigation.h"
#include "ui/MessageBox.h"
#include "ui/TreeExport.h"

#include <QDesktopServices>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSaveFile>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr int kOverlayWidth = 260;
constexpr int kOverlaySlideMs = 100;

// With autoDefault off, focusing a button does not make it the dialog's default, which QDialog
// would click on Enter.
QPushButton* MakeButton(const QString& text, const QString& name, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    return button;
}

} // namespace

TTreeBox::TTreeBox(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TreeBox"));
    resize(760, 560);
    auto* main = new QVBoxLayout(this);

    // A white header: icon, search label, search box and button.
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("pnlHeader"));
    header->setAutoFillBackground(true);
    QPalette white = header->palette();
    white.setColor(QPalette::Window, Qt::white);
    header->setPalette(white);
    auto* headerLayout = new QHBoxLayout(header);
    auto* icon = new QLabel(header);
    icon->setObjectName(QStringLiteral("imgIcon"));
    icon->setPixmap(style()->standardIcon(QStyle::SP_FileDialogContentsView).pixmap(32, 32));
    auto* searchLabel = new QLabel(QStringLiteral("Търсене"), header);
    searchLabel->setObjectName(QStringLiteral("lblSearch"));
    fSearch = new QLineEdit(header);
    fSearch->setObjectName(QStringLiteral("edSearch"));
    fSearch->setAccessibleName(searchLabel->text());
    searchLabel->setBuddy(fSearch);
    fSearchButton = MakeButton(QStringLiteral("Търси"), QStringLiteral("btnSearch"), header);
    headerLayout->addWidget(icon);
    headerLayout->addWidget(searchLabel);
    headerLayout->addWidget(fSearch, 1);
    headerLayout->addWidget(fSearchButton);
    main->addWidget(header);

    auto* buttons = new QHBoxLayout;
    // Hidden here; its checked state drives ShowOverlay, which opens or closes the side panel.
    fOverlayButton = MakeButton(QStringLiteral("Филтри"), QStringLiteral("btnOverlay"), this);
    fOverlayButton->setCheckable(true);
    fOverlayButton->hide();
    fExpandButton = MakeButton(QStringLiteral("Разгъни / Свий дървото"), QStringLiteral("btnExpand"), this);
    fExportButton = MakeButton(QStringLiteral("Експорт"), QStringLiteral("btnExport"), this);
    buttons->addWidget(fOverlayButton);
    buttons->addWidget(fExpandButton);
    buttons->addWidget(fExportButton);
    buttons->addStretch(1);
    main->addLayout(buttons);

    auto* middle = new QHBoxLayout;
    fOverlay = new QWidget(this);
    fOverlay->setObjectName(QStringLiteral("pnlOverlay"));
    // The panel starts at zero width; ShowOverlay animates maximumWidth between 0 and 260 over 100
    // ms.
    fOverlay->setMaximumWidth(0);
    fOverlay->hide();
    fOverlayLayout = new QVBoxLayout(fOverlay);
    fOverlayAnimation = new QPropertyAnimation(fOverlay, "maximumWidth", this);
    fOverlayAnimation->setDuration(kOverlaySlideMs);
    fTree = new TNodeTreeView(this);
    fTree->setObjectName(QStringLiteral("tvTree"));
    middle->addWidget(fOverlay);
    middle->addWidget(fTree, 1);
    main->addLayout(middle, 1);

    // Controls added to this layout sit below the tree, and showEvent puts them into the Tab
    // order.
    fExtraLayout = new QVBoxLayout;
    main->addLayout(fExtraLayout);

    auto* bottom = new QHBoxLayout;
    fCount = new QLabel(this);
    fCount->setObjectName(QStringLiteral("lblCount"));
    fAccept = MakeButton(QStringLiteral("Приеми"), QStringLiteral("btnAccept"), this);
    // Stays disabled until a clicked or double-clicked row passes IsAcceptableNode.
    fAccept->setEnabled(false);
    fClose = MakeButton(QStringLiteral("Затвори"), QStringLiteral("btnClose"), this);
    bottom->addWidget(fCount, 1);
    bottom->addWidget(fAccept);
    bottom->addWidget(fClose);
    main->addLayout(bottom);

    connect(fSearch, &QLineEdit::returnPressed, this, &TTreeBox::Search);
    connect(fSearchButton, &QPushButton::clicked, this, &TTreeBox::Search);
    connect(fExpandButton, &QPushButton::clicked, this, &TTreeBox::ToggleSelected);
    connect(fExportButton, &QPushButton::clicked, this, &TTreeBox::Export);
    connect(fOverlayButton, &QPushButton::toggled, this, &TTreeBox::ShowOverlay);
    connect(fAccept, &QPushButton::clicked, this, &TTreeBox::AcceptPressed);
    // Closing is a reject, so Execute returns false.
    connect(fClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(fTree, &TNodeTreeView::NodeClicked, this, &TTreeBox::NodeClicked);
    connect(fTree, &TNodeTreeView::NodeDoubleClicked, this, &TTreeBox::NodeDoubleClicked);
    // From the search box, the arrow down goes on to the rows.
    fSearch->installEventFilter(this);
    ClickButtonsOnEnter(this);
}

bool TTreeBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == fSearch && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Only a plain Down moves focus on; returning true keeps the line edit from also handling
        // the key.
        if (key->key() == Qt::Key_Down && key->modifiers() == Qt::NoModifier) {
            fTree->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TTreeBox::showEvent(QShowEvent* event)
{
    // Derived windows add their controls and name their buttons after this constructor; all is final once the
    // window shows. Tab follows the window from top to bottom: the controls under the tree come before the
    // accept and close buttons, though they were made after them.
    QWidget* previous = fTree;
    // Items without a widget, such as nested layouts or spacers, are skipped.
    for (int i = 0; i < fExtraLayout->count(); ++i) {
        QWidget* extra = fExtraLayout->itemAt(i)->widget();
        if (!extra)
            continue;
        setTabOrder(previous, extra);
        previous = extra;
    }
    setTabOrder(previous, fAccept);
    setTabOrder(fAccept, fClose);
    // A name that a derived window has already set wins over the title.
    if (fTree->accessibleName().isEmpty())
        fTree->setAccessibleName(windowTitle().trimmed());
    // Runs on every show, so controls added after the constructor are covered too.
    AssignMnemonics(this);
    ClickButtonsOnEnter(this);
    QDialog::showEvent(event);
}

TTreeBox::~TTreeBox() = default;

void TTreeBox::ShowLoadedCount(int count)
{
    // %.6d pads to six digits, so 42 loaded rows show as 000042.
    fCount->setText(QString::asprintf("Брой заредени елемента : %.6d", count));
}

void TTreeBox::Search()
{
    // The filter may hide the row that enabled Приеми, so the button stays disabled until a new
    // choice.
    fAccept->setEnabled(false);
    fTree->FilterNodeByName(fSearch->text(), -1);
    fCount->setText(QString::asprintf("Брой открити съвпадения : %.6d", int(fTree->NumberOfMatchesFound())));
    // The first row found is where the keyboard goes on from: Enter takes it, the arrows move on. It is not accepted
    // by being shown: "Приеми" waits for the user's choice.
    if (!fSearch->text().isEmpty()) {
        for (TNodeTree* node : fTree->ShownNodes()) {
            if (IsAcceptableNode(node)) {
                fTree->SelectNode(node);
                break;
            }
        }
    }
}

void TTreeBox::ToggleSelected()
{
    // Without a selected row nothing changes; otherwise the row's expanded state decides between
    // collapse and expand.
    const TNodeTree* node = fTree->SelectedNode();
    if (!node)
        return;
    if (fTree->IsNodeExpanded(node))
        fTree->CollapseSelected(true);
    else
        fTree->ExpandSelected(true);
}

bool TTreeBox::Export()
{
    const QString file =
        TFileDialog::GetSaveFileName(this, QStringLiteral("Експорт"), ProposedExportFileName(windowTitle()),
                                     QStringLiteral("Excel ( CSV ) (*.CSV *.csv)"));
    // An empty name means the save dialog was cancelled, and nothing is written.
    if (file.isEmpty())
        return false;
    // Only the rows shown after the current search are exported, under the tree's column headers.
    const QString text = BuildTreeCsv(fTree->Storage(), fTree->ShownNodes(), fTree->ColumnsHeader());
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves an existing file as it was; open, write and commit failures all end in the same
    // error message.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(EncodeExportText(text, ExportEncodingName())) < 0 ||
        !out.commit()) {
        TMessageBox::Error(this,
                           QStringLiteral("Файлът \"%1\" не може да бъде записан: %2").arg(file, out.errorString()));
        return false;
    }
    TMessageBox::Information(this, kExportDoneMessage);
    // Opening the file with the system's default program is offered only after a successful save.
    if (TMessageBox::Question(this, kExportOpenQuestion) == QMessageBox::Yes)
        QDesktopServices::openUrl(QUrl::fromLocalFile(file));
    return true;
}

bool TTreeBox::Execute()
{
    // When unattended, the dialog is not shown and counts as not accepted.
    if (IsUnattended()) {
        AnnounceDialog(objectName());
        return false;
    }
    return exec() == QDialog::Accepted;
}

void TTreeBox::UpdateAcceptButton(TNodeTree* node)
{
    fAccept->setEnabled(IsAcceptableNode(node));
}

void TTreeBox::AcceptPressed()
{
    accept();
}

void TTreeBox::ShowOverlay(bool shown)
{
    // Starting from the current width lets a toggle during a slide reverse it smoothly; the panel
    // stays visible even when shrunk to zero width.
    fOverlayAnimation->stop();
    fOverlay->show();
    fOverlayAnimation->setStartValue(fOverlay->maximumWidth());
    fOverlayAnimation->setEndValue(shown ? kOverlayWidth : 0);
    fOverlayAnimation->start();
}

void TTreeBox::NodeClicked(TNodeTree* node)
{
    // The Приеми state is updated before fAfterClick runs, so the callback sees it already set.
    UpdateAcceptButton(node);
    if (fAfterClick)
        fAfterClick(node);
}

void TTreeBox::NodeDoubleClicked(TNodeTree* node)
{
    // Enter on a row comes without a click before it: the row is chosen first, as a click would.
    if (node)
        UpdateAcceptButton(node);
    // A hidden or disabled Приеми makes double-click and Enter do nothing, so a window that hides
    // the button turns off choosing by double-click.
    if (!fAccept->isHidden() && fAccept->isEnabled())
        AcceptPressed();
}
