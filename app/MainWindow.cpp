/*
 * The main window: a patient list on the left, that patient's prescription tree on the right, the
 * exchange buttons below, and menus for service, user data and messages. Selecting a patient sets
 * fShownPatient and rebuilds the tree from LoadPrescriptionRows and PlaceTreeRows. Every click or
 * refresh reapplies the MainRules decisions to the actions. Editor actions detach the toolbar, run
 * the prescription editor, refresh and attach again. Exchanges run through RunExchange with the
 * operations set up in the constructor. Menus stay disabled until RunAfterLogin, which runs
 * directly after a normal login or through RemoteLogin in server mode.
 */
#include "MainWindow.h"

#include "accounts/UserSession.h"
#include "app/ChangeLogin.h"
#include "app/MainQueries.h"
#include "app/ReasonDlg.h"
#include "app/Users.h"
#include "common/AppPath.h"
#include "common/AppServices.h"
#include "common/BaseInfo.h"
#include "common/Connectivity.h"
#include "common/Errors.h"
#include "common/Process.h"
#include "common/Settings.h"
#include "db/FBConnection.h"
#include "editor/Recipes.h"
#include "erecipe/ERecipeOperations.h"
#include "messages/CertificateCache.h"
#include "nomenclatures/DosageParser.h"
#include "server/DServer.h"
#include "services/AppUpdate.h"
#include "services/BackupRestoreTool.h"
#include "services/Noticor.h"
#include "services/SwitchLang.h"
#include "ui/ExceptionForm.h"
#include "ui/Help.h"
#include "ui/KeyboardNavigation.h"
#include "ui/MessageBox.h"
#include "ui/NodeViews.h"
#include "ui/NoticorNotification.h"
#include "ui/NoticorView.h"
#include "ui/Printing.h"
#include "ui/SettingsForm.h"
#include "ui/SharedActions.h"
#include "ui/UserExchange.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

// Any value above 0 under training/enabled counts as a training setup; a missing key reads as 0.
bool IsTrainingSetup()
{
    return ReadKeyInt(QStringLiteral("training"), QStringLiteral("enabled"), 0) > 0;
}

namespace {

const QString kPatientIdle = QStringLiteral("Потребител : ");

// A label of the menu line that reacts to a click (the update notice).
class TClickLabel : public QLabel
{
public:
    TClickLabel(const QString& text, QWidget* parent, std::function<void()> clicked)
        : QLabel(text, parent), fClicked(std::move(clicked))
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        QLabel::mouseReleaseEvent(event);
        // The base handler runs first; the callback fires only on a left-button release, and only
        // when one was given.
        if (event->button() == Qt::LeftButton && fClicked)
            fClicked();
    }

private:
    std::function<void()> fClicked;
};

// Fills edit and button through the reference parameters so the caller can name and connect them;
// zero margins keep the panel flush with its neighbours.
QWidget* SearchPanel(const QString& name, const QString& placeholder, QLineEdit*& edit, QPushButton*& button,
                     QWidget* parent)
{
    auto* panel = new QWidget(parent);
    panel->setObjectName(name);
    auto* layout = new QHBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    edit = new QLineEdit(panel);
    edit->setPlaceholderText(placeholder);
    edit->setToolTip(placeholder);
    button = new QPushButton(QStringLiteral("Търси"), panel);
    button->setAutoDefault(false);
    layout->addWidget(edit, 1);
    layout->addWidget(button);
    return panel;
}

} // namespace

// Each operation builds its context from the logged-in doctor plus the serial that RunExchange has
// just read, so a certificate change takes effect on the next exchange.
TExchangeOperations StandardExchangeOperations()
{
    TExchangeOperations ops;
    // The logged-in doctor with the certificate just taken.
    const auto context = [](const QString& serial) {
        TExchangeContext c = UserExchangeContext();
        c.CertificateNumber = serial;
        return c;
    };
    ops.Issue = [context](int id, const QString& serial, QString& error, QString& warning) {
        const TExchangeContext c = context(serial);
        // The dosage sentences are rendered from the code lists, which a look-up never downloads.
        TMAVUDosageParser::EnsureCodeListsFor(TMavuNS::ns_Mavu, c);
        return RequestToCreateERecipe(id, c, 0, error, warning);
    };
    ops.Cancel = [context](int id, const QString& nrn, const QString& reason, const QString& serial, QString& error,
                           QString& warning) {
        return RequestToCancelERecipe(id, nrn, reason, context(serial), error, warning);
    };
    ops.Check = [context](int id, const QString& nrn, const QString& serial, QString& error, QString& warning) {
        QString dispensed;
        // On success, dispensed receives the pharmacies' dispensing text, which is placed before
        // any warning.
        const bool ok = RequestForExtractERecipeExecution(id, nrn, context(serial), error, warning, &dispensed);
        // What the pharmacies dispensed, then what the national system warns about.
        if (ok && !dispensed.isEmpty())
            warning = warning.isEmpty() ? dispensed : dispensed + u'\n' + warning;
        return ok;
    };
    // An empty serial means no certificate was chosen, and RunExchange then stops without sending
    // anything.
    ops.Certificate = []() {
        TCertificateInfo info{};
        ReadCertificateEx(info);
        return CertificateSerialNumber(info);
    };
    return ops;
}

TMainWindow::TMainWindow(TUserSession& session, QWidget* parent, bool serverMode)
    : QMainWindow(parent), fSession(session), fAppVersion(ReadAppVersion()), fServerMode(serverMode),
      fExchange(StandardExchangeOperations()), fActions(new TSharedActions(this))
{
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("Zorvik P"));
    setMinimumSize(928, 512);
    resize(1024, 700);

    BuildMenus();
    BuildToolBar();
    BuildCentre();
    // Without the mouse: Enter presses a focused button, every button has its Alt letter, lists and search boxes
    // say what they are.
    fPatientSearch->setAccessibleName(QStringLiteral("Търсене на пациент"));
    fTreeSearch->setAccessibleName(QStringLiteral("Търсене в рецептите"));
    lvPatients->setAccessibleName(QStringLiteral("Пациенти"));
    tvTree->setAccessibleName(QStringLiteral("Рецепти"));
    ClickButtonsOnEnter(this);
    AssignMnemonics(this);

    if (IsTrainingSetup()) {
        auto* training = new QLabel(QStringLiteral("Учебна среда"), this);
        training->setObjectName(QStringLiteral("TrainingInfo"));
        training->setToolTip(QStringLiteral("Обменът върви към симулатор на националната система, не към нея"));
        training->setStyleSheet(QStringLiteral("QLabel { color: #a00000; font-weight: bold; }"));
        statusBar()->addPermanentWidget(training);
    }
    fVersion = new QLabel(QStringLiteral("Версия %1").arg(fAppVersion.ToString()), this);
    fVersion->setObjectName(QStringLiteral("VersionInfo"));
    statusBar()->addWidget(fVersion);
    auto* info = new QLabel(TFBConnection::ReadDatabaseInfo(), this);
    info->setObjectName(QStringLiteral("DatabaseInfo"));
    statusBar()->addPermanentWidget(info);

    // Until someone logs in, the menus, every action and the three exchange buttons are disabled;
    // ApplyStates with default states and exchange buttons included switches them all off.
    SetMenusEnabled(false);
    fActions->DisableAll();
    ApplyStates(TActionStates{}, true);

    if (fServerMode) {
        // The integration server drives the window from here on (RemoteLogin, DSAddRecipe).
        fInfo1->setText(QStringLiteral("Zorvik P ( Server mode )"));
        fInfo2->setText(QStringLiteral("В процес на очакване на команди ..."));
    } else if (fSession.LoggedIn()) {
        RunAfterLogin();
    }
}

TMainWindow::~TMainWindow()
{
    // Server mode is switched off again when the window goes.
    if (fServerMode)
        TDServer::DeactivateServerMode();
    // The views go before the storage they show.
    if (lvPatients)
        lvPatients->ClearRows();
    if (tvTree)
        tvTree->ClearNodes();
}

// ---------------------------------------------------------------------------------------------------------------
// Building

void TMainWindow::BuildMenus()
{
    QMenuBar* bar = menuBar();

    fServiceMenu = new QMenu(QStringLiteral("Сервиз"), this);
    fServiceMenu->setObjectName(QStringLiteral("mnuService"));
    connect(fServiceMenu->addAction(QStringLiteral("Потребителски настройки")), &QAction::triggered, this,
            &TMainWindow::OpenSettingsForm);
    fServiceMenu->addSeparator();
    connect(fServiceMenu->addAction(QStringLiteral("Архивиране")), &QAction::triggered, this, &TMainWindow::OpenBackup);
    connect(fServiceMenu->addAction(QStringLiteral("Възстановяване")), &QAction::triggered, this,
            &TMainWindow::OpenRestore);
    fServiceMenu->addSeparator();
    connect(fServiceMenu->addAction(QStringLiteral("Проверка за обновяване на Zorvik-P")), &QAction::triggered, this,
            &TMainWindow::RunUpdateCheck);
    connect(fServiceMenu->addAction(QStringLiteral("Kelvaro поддръжка")), &QAction::triggered, this,
            &TMainWindow::StartSupport);
    fServiceEntry = bar->addMenu(fServiceMenu);

    fUserMenu = new QMenu(QStringLiteral("Потребителска информация"), this);
    fUserMenu->setObjectName(QStringLiteral("mnuUser"));
    connect(fUserMenu->addAction(QStringLiteral("Данни за практиката")), &QAction::triggered, this,
            [this] { OpenPracticeForm(false); });
    connect(fUserMenu->addAction(QStringLiteral("Смяна на парола")), &QAction::triggered, this,
            &TMainWindow::ChangePassword);
    connect(fUserMenu->addAction(QStringLiteral("Добави потребител")), &QAction::triggered, this,
            [this] { OpenPracticeForm(true); });
    connect(fUserMenu->addAction(QStringLiteral("Деактивирай потребител")), &QAction::triggered, this,
            &TMainWindow::OpenUsers);
    fUserEntry = bar->addMenu(fUserMenu);

    fMessagesEntry = bar->addAction(QStringLiteral("Съобщения"));
    fMessagesEntry->setObjectName(QStringLiteral("actMessages"));
    connect(fMessagesEntry, &QAction::triggered, this, &TMainWindow::OpenMessages);
    QAction* exit = bar->addAction(QStringLiteral("Изход"));
    exit->setObjectName(QStringLiteral("actExit"));
    connect(exit, &QAction::triggered, this, &QWidget::close);

    // Sits in the menu bar's corner, stays hidden until a version check returns a notice, and a
    // click offers the update.
    fUpdateNotice = new TClickLabel(QString(), bar, [this] { AskForUpdate(); });
    fUpdateNotice->setObjectName(QStringLiteral("lblUpdateNotice"));
    fUpdateNotice->setStyleSheet(QStringLiteral("QLabel { color: #c00000; font-weight: bold; }"));
    fUpdateNotice->hide();
    bar->setCornerWidget(fUpdateNotice, Qt::TopRightCorner);
}

void TMainWindow::BuildToolBar()
{
    fToolBar = addToolBar(QStringLiteral("Действия"));
    fToolBar->setObjectName(QStringLiteral("ToolBar"));
    fToolBar->setMovable(false);
    fToolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    fToolBar->addAction(fActions->act_New);
    fToolBar->addAction(fActions->act_Edit);
    fToolBar->addAction(fActions->act_Delete);
    fToolBar->addAction(fActions->act_Copy);
    fToolBar->addSeparator();
    fToolBar->addAction(fActions->act_PrintPreview);
    fToolBar->addSeparator();
    fToolBar->addAction(fActions->act_ChangeSignatureCertificate);
    fToolBar->addAction(fActions->act_Help);
    QAction* support = fToolBar->addAction(QStringLiteral("Поддръжка"));
    support->setObjectName(QStringLiteral("actSupport"));
    connect(support, &QAction::triggered, this, &TMainWindow::StartSupport);

    connect(fActions->act_New, &QAction::triggered, this, &TMainWindow::New);
    connect(fActions->act_Edit, &QAction::triggered, this, &TMainWindow::Edit);
    connect(fActions->act_Delete, &QAction::triggered, this, &TMainWindow::Delete);
    connect(fActions->act_Copy, &QAction::triggered, this, &TMainWindow::Copy);
    connect(fActions->act_PrintPreview, &QAction::triggered, this, &TMainWindow::PrintPreview);
    connect(fActions->act_ChangeSignatureCertificate, &QAction::triggered, this, &TMainWindow::ChangeCertificate);
    connect(fActions->act_Help, &QAction::triggered, this, [] { OpenHelp(); });
    // Cancel has no effect in this window; it stays disabled.
}

void TMainWindow::BuildCentre()
{
    auto* centre = new QWidget(this);
    auto* main = new QVBoxLayout(centre);

    auto* lines = new QHBoxLayout;
    fInfo1 = new QLabel(centre);
    fInfo1->setObjectName(QStringLiteral("lblInfo1"));
    QFont bold = fInfo1->font();
    bold.setBold(true);
    fInfo1->setFont(bold);
    fInfo2 = new QLabel(centre);
    fInfo2->setObjectName(QStringLiteral("lblInfo2"));
    lines->addWidget(fInfo1);
    lines->addWidget(fInfo2, 1);
    main->addLayout(lines);

    auto* searches = new QHBoxLayout;
    QPushButton* patientButton = nullptr;
    QPushButton* treeButton = nullptr;
    fPatientSearchPanel = SearchPanel(QStringLiteral("pnlPatientSearch"), QStringLiteral("Търсене на патиент"),
                                      fPatientSearch, patientButton, centre);
    fPatientSearch->setObjectName(QStringLiteral("edPatientSearch"));
    patientButton->setObjectName(QStringLiteral("btnPatientSearch"));
    QWidget* treePanel = SearchPanel(QStringLiteral("pnlTreeSearch"), QStringLiteral("Търсене в рецептите"),
                                     fTreeSearch, treeButton, centre);
    fTreeSearch->setObjectName(QStringLiteral("edTreeSearch"));
    treeButton->setObjectName(QStringLiteral("btnTreeSearch"));
    searches->addWidget(fPatientSearchPanel);
    searches->addWidget(treePanel, 1);
    main->addLayout(searches);

    fSplitter = new QSplitter(Qt::Horizontal, centre);
    fSplitter->setObjectName(QStringLiteral("Splitter"));
    lvPatients = new TNodeListView(fSplitter);
    lvPatients->setObjectName(QStringLiteral("lvPatients"));
    lvPatients->SetColumns({QStringLiteral("Пациент"), QStringLiteral("ЕГН")});
    lvPatients->setColumnWidth(0, 190);
    lvPatients->setColumnWidth(1, 100);
    // Column 1 shows the patient's identifier kept in SysCode; other columns get no text from
    // here.
    lvPatients->SetSectionValue([](int column, const TNodeData& data) -> QString {
        const auto* info = data.As<TBaseInfo>();
        return info && column == 1 ? info->SysCode : QString();
    });
    // BuildPatients fills the list whenever the view rebuilds it.
    lvPatients->SetBuildList([this](TNodeListView& list) { BuildPatients(list); });

    tvTree = new TNodeTreeView(fSplitter);
    tvTree->setObjectName(QStringLiteral("tvTree"));
    // The first section fills what the НРН and the status leave, so that both are in sight at any width.
    tvTree->SetColumnsHeader({{QStringLiteral("Дата/Лекарство"), 750, Qt::AlignLeft, true},
                              {QStringLiteral("НРН/Код ЛП"), 120, Qt::AlignLeft},
                              {QStringLiteral("Статус"), 120, Qt::AlignHCenter}});
    tvTree->SetSectionValue([](int column, const TNodeData& data) -> QString {
        const auto* record = data.As<TLoadRecord>();
        if (!record)
            return {};
        // Line rows carry their medicine code text in the NRN field, so column 1 shows the НРН for
        // prescriptions and the code for medicines.
        return column == 1 ? record->NRN : column == 2 ? record->StatusDescription : QString();
    });
    // Read once while building, so status 7 uses the palette's button colour as it was at that
    // moment.
    const QColor buttonFace = palette().color(QPalette::Button);
    tvTree->SetNodeStyler([buttonFace](const TNodeTree& node) {
        TNodeStyle style;
        // The root has no record, so it keeps the default style.
        if (const auto* record = node.Data().As<TLoadRecord>())
            style.TextColor = StatusColor(record->Status, buttonFace);
        return style;
    });
    tvTree->SetBuildTree([this](TNodeTreeView& tree) { BuildTree(tree); });
    tvTree->setContextMenuPolicy(Qt::CustomContextMenu);
    fTreePopup = new QMenu(this);
    fTreePopup->setObjectName(QStringLiteral("pmTree"));
    connect(fTreePopup->addAction(QStringLiteral("Копиране на НРН")), &QAction::triggered, this, &TMainWindow::CopyNrn);
    fSplitter->addWidget(lvPatients);
    fSplitter->addWidget(tvTree);
    fSplitter->setStretchFactor(1, 1);
    // The panel width 303 follows the list's initial 300 and then tracks every splitter move.
    fSplitter->setSizes({300, 700});
    fPatientSearchPanel->setFixedWidth(PatientSearchWidth(300));
    main->addWidget(fSplitter, 1);

    BuildExchangeGroup();
    main->addWidget(fExchangeGroup);
    setCentralWidget(centre);

    connect(fSplitter, &QSplitter::splitterMoved, this,
            [this](int pos, int) { fPatientSearchPanel->setFixedWidth(PatientSearchWidth(pos)); });
    connect(fPatientSearch, &QLineEdit::returnPressed, this, &TMainWindow::SearchPatients);
    connect(patientButton, &QPushButton::clicked, this, &TMainWindow::SearchPatients);
    // Emptying the search box runs the search again, which brings back the full list without
    // pressing Enter.
    connect(fPatientSearch, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text.isEmpty())
            SearchPatients();
    });
    connect(fTreeSearch, &QLineEdit::returnPressed, this, &TMainWindow::SearchTree);
    connect(treeButton, &QPushButton::clicked, this, &TMainWindow::SearchTree);
    UseBulgarianKeyboard(fPatientSearch);
    // Needed by eventFilter to restore the keyboard layout when focus enters or leaves the
    // prescription search.
    fTreeSearch->installEventFilter(this);

    connect(lvPatients->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TMainWindow::PatientSelectionChanged);
    // Both mouse clicks and keyboard moves of the current node reapply the click rule, so the
    // buttons follow the selection either way.
    connect(tvTree, &TNodeTreeView::NodeClicked, this, [this](TNodeTree*) { ApplyTreeClickRule(); });
    connect(tvTree->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { ApplyTreeClickRule(); });
    connect(tvTree, &TNodeTreeView::NodeDoubleClicked, this, [this](TNodeTree*) {
        // Double-click edits only when the rule allows it, which means a prescription node is
        // selected.
        if (fActions->act_Edit->isEnabled())
            Edit();
    });
    connect(tvTree, &QWidget::customContextMenuRequested, this, &TMainWindow::TreeContextMenu);
}

void TMainWindow::BuildExchangeGroup()
{
    fExchangeGroup = new QGroupBox(QStringLiteral(" Национална здравно информационна система ( НЗИС ) "), this);
    fExchangeGroup->setObjectName(QStringLiteral("gbNHIS"));
    auto* layout = new QHBoxLayout(fExchangeGroup);
    // Shared look for the three exchange buttons: tall enough for two lines of text, and not
    // taking Enter as a default button.
    const auto button = [this, layout](const QString& text, const QString& name) {
        auto* b = new QPushButton(text, fExchangeGroup);
        b->setObjectName(name);
        b->setMinimumHeight(44);
        b->setAutoDefault(false);
        layout->addWidget(b);
        return b;
    };
    fIssue = button(QStringLiteral("Изпращане на \nЕ-рецепта"), QStringLiteral("btnIssue"));
    fCancel = button(QStringLiteral("Анулиране на \nЕ-рецепта"), QStringLiteral("btnCancelRecipe"));
    fCheck = button(QStringLiteral("Проверка на изпълнение\nЕ-рецепта"), QStringLiteral("btnCheck"));
    layout->addStretch(1);
    auto* exit = new QPushButton(QStringLiteral("Изход"), fExchangeGroup);
    exit->setObjectName(QStringLiteral("btnExit"));
    exit->setAutoDefault(false);
    layout->addWidget(exit);
    connect(fIssue, &QPushButton::clicked, this, &TMainWindow::Issue);
    connect(fCancel, &QPushButton::clicked, this, &TMainWindow::Cancel);
    connect(fCheck, &QPushButton::clicked, this, &TMainWindow::Check);
    connect(exit, &QPushButton::clicked, this, &QWidget::close);
}

void TMainWindow::SetMenusEnabled(bool enabled)
{
    fServiceEntry->setEnabled(enabled);
    fUserEntry->setEnabled(enabled);
    fMessagesEntry->setEnabled(enabled);
}

// ---------------------------------------------------------------------------------------------------------------
// Lists

void TMainWindow::BuildPatients(TNodeListView& list)
{
    // SysCode carries the identifier that SelectPatient and SelectedPatient match on; Reserved
    // keeps the names.
    list.ClearRows();
    const std::vector<TPatientLine> lines = ListPatients(fSession.User().ID);
    for (const TPatientLine& line : lines) {
        TBaseInfo info;
        info.Reserved = line.Patient;
        info.SysCode = line.IDN;
        list.AddRow(line.Patient, TNodeData::Of(info));
    }
    list.SetDataSize(int(sizeof(TBaseInfo)));
    list.LoadFilters();
}

void TMainWindow::BuildTree(TNodeTreeView& tree)
{
    tree.ClearNodes();
    // No patient selected leaves the tree empty, without even the root.
    if (fShownPatient.isEmpty())
        return;
    const std::vector<TLoadRecord> rows = LoadPrescriptionRows(fShownPatient, fSession.User().ID, QDate::currentDate());
    const std::vector<int> parents = PlaceTreeRows(rows);
    TNodeTree* root = tree.AddNode(nullptr, QStringLiteral("е-рецепти"));
    std::vector<TNodeTree*> nodes;
    nodes.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        // A parent index always points to an earlier row, so its node exists in nodes by the time
        // it is needed.
        TNodeTree* parent = parents[i] < 0 ? root : nodes[size_t(parents[i])];
        nodes.push_back(tree.AddNode(parent, TreeNodeCaption(rows[i]), TNodeData::Of(rows[i])));
    }
    tree.SetDataSize(int(sizeof(TLoadRecord)));
    tree.LoadFilters();
    // After a rebuild the root is selected, and it has no record, so the prescription actions go
    // off until a node is chosen.
    tree.ExpandNode(nullptr, true);
    tree.SelectNode(root);
}

void TMainWindow::Refresh()
{
    // Applied first, to the old selection, so actions are not left enabled for a record the reload
    // may remove.
    ApplyGeneralRule();
    // The patient is remembered before the list reloads; afterwards it is selected again if it is
    // still present and passes the filter, otherwise the first row is chosen.
    const QString selected = SelectedPatient();
    RunGuarded(this, [this] { lvPatients->SetSql(QString()); });
    if (!selected.isEmpty())
        SelectPatient(selected);
    if (!lvPatients->SelectedNode()) {
        TNodeTree* first = lvPatients->Storage().Root().FirstChild();
        if (first)
            lvPatients->SelectNode(first);
    }
    // The tree is always rebuilt, even when the same patient stays selected.
    PatientSelectionChanged();
}

bool TMainWindow::SelectPatient(const QString& idn)
{
    for (TNodeTree* row = lvPatients->Storage().Root().FirstChild(); row; row = row->Next()) {
        const auto* info = row->Data().As<TBaseInfo>();
        // Only rows that pass the current filter can be selected.
        if (info && info->SysCode == idn && row->Found()) {
            lvPatients->SelectNode(row);
            return true;
        }
    }
    return false;
}

QString TMainWindow::SelectedPatient() const
{
    const TNodeTree* row = lvPatients->SelectedNode();
    const auto* info = row ? row->Data().As<TBaseInfo>() : nullptr;
    return info ? info->SysCode : QString();
}

void TMainWindow::PatientSelectionChanged()
{
    const QString idn = SelectedPatient();
    // Set before the rebuild, because BuildTree reads fShownPatient to decide what to load.
    fShownPatient = idn;
    if (idn.isEmpty()) {
        tvTree->ClearNodes();
    } else {
        // On a database error the tree is emptied rather than left showing another patient's
        // prescriptions.
        if (!RunGuarded(this, [this] { tvTree->SetSql(QString()); }))
            tvTree->ClearNodes();
    }
    ApplyTreeClickRule();
}

const TLoadRecord* TMainWindow::SelectedRecord() const
{
    const TNodeTree* node = tvTree->SelectedNode();
    return node ? node->Data().As<TLoadRecord>() : nullptr;
}

bool TMainWindow::SelectTreeRecord(TTreeRowKind kind, int id)
{
    // Only nodes that pass the tree filter are searched.
    for (TNodeTree* node : tvTree->ShownNodes()) {
        const auto* record = node->Data().As<TLoadRecord>();
        if (record && record->Kind == kind &&
            (kind == TTreeRowKind::Prescription ? record->PrescriptionID : record->LineID) == id) {
            tvTree->SelectNode(node);
            ApplyTreeClickRule();
            return true;
        }
    }
    return false;
}

void TMainWindow::SearchPatients()
{
    lvPatients->FilterNodeByName(fPatientSearch->text());
    // When the filter hides the selected row, the first row still found is selected instead.
    if (!lvPatients->SelectedNode()) {
        TNodeTree* first = nullptr;
        for (TNodeTree* row = lvPatients->Storage().Root().FirstChild(); row && !first; row = row->Next())
            if (row->Found())
                first = row;
        if (first)
            lvPatients->SelectNode(first);
    }
    PatientSelectionChanged();
}

void TMainWindow::SearchTree()
{
    tvTree->FilterNodeByName(fTreeSearch->text());
    ApplyTreeClickRule();
}

// ---------------------------------------------------------------------------------------------------------------
// States

void TMainWindow::ApplyStates(const TActionStates& states, bool exchangeButtons)
{
    // Everything is switched off first and then enabled one by one, so actions missing from
    // TActionStates stay disabled.
    fActions->DisableAll();
    fActions->act_New->setEnabled(states.New);
    fActions->act_Edit->setEnabled(states.Edit);
    fActions->act_Delete->setEnabled(states.Delete);
    fActions->act_Copy->setEnabled(states.Copy);
    fActions->act_PrintPreview->setEnabled(states.PrintPreview);
    fActions->act_ChangeSignatureCertificate->setEnabled(states.ChangeCertificate);
    fActions->act_Help->setEnabled(states.Help);
    // With false, the three exchange buttons keep whatever state the last tree click gave them.
    if (exchangeButtons) {
        fIssue->setEnabled(states.Issue);
        fCancel->setEnabled(states.Cancel);
        fCheck->setEnabled(states.Check);
    }
}

void TMainWindow::ApplyGeneralRule()
{
    const TNodeTree* node = tvTree->SelectedNode();
    // HasChildren feeds the Issue rule: only a prescription with medicine lines can be sent.
    ApplyStates(GeneralActionStates(SelectedNodeOf(SelectedRecord(), node && node->HasChildren())), false);
}

void TMainWindow::ApplyTreeClickRule()
{
    const TNodeTree* node = tvTree->SelectedNode();
    ApplyStates(TreeClickActionStates(SelectedNodeOf(SelectedRecord(), node && node->HasChildren())), true);
}

bool TMainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The prescription search takes codes and numbers: the layout the user had is put back on entry and exit.
    if (watched == fTreeSearch && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        TSwitchLang::GetInstance().RestoreKeyboard();
    return QMainWindow::eventFilter(watched, event);
}

void TMainWindow::TreeContextMenu(const QPoint& pos)
{
    // A right-click selects the node first, so CopyNrn and the buttons act on the node under the
    // mouse; the menu appears only for records with an НРН.
    TNodeTree* node = tvTree->NodeAt(pos);
    if (!node)
        return;
    tvTree->SelectNode(node);
    ApplyTreeClickRule();
    const auto* record = node->Data().As<TLoadRecord>();
    if (record && !record->NRN.isEmpty())
        fTreePopup->popup(tvTree->viewport()->mapToGlobal(pos));
}

void TMainWindow::CopyNrn()
{
    const TLoadRecord* record = SelectedRecord();
    if (record && !record->NRN.isEmpty())
        QApplication::clipboard()->setText(record->NRN);
}

// ---------------------------------------------------------------------------------------------------------------
// The editor and the prescription actions

void TMainWindow::Detach()
{
    // While the editor is open, the toolbar and every action are off, so the window cannot start a
    // second edit.
    fToolBar->setEnabled(false);
    fActions->DisableAll();
}

void TMainWindow::Attach()
{
    fToolBar->setEnabled(true);
    // Reapplies the general rule; the exchange buttons keep their states.
    ApplyGeneralRule();
}

void TMainWindow::New()
{
    Detach();
    QString usedIdn;
    // ID 0 opens a new prescription; usedIdn receives the patient it was saved for, and that
    // patient is selected after the refresh.
    if (TRecipes::Run(fSession, 0, usedIdn, true, this)) {
        Refresh();
        SelectPatient(usedIdn);
        lvPatients->setFocus();
    }
    Attach();
}

void TMainWindow::Edit()
{
    const TLoadRecord* record = SelectedRecord();
    if (!record || !record->IsPrescription())
        return;
    const int id = record->PrescriptionID;
    // A prescription that already has an НРН opens read-only.
    const bool editable = record->NRN.isEmpty();
    Detach();
    QString usedIdn;
    if (TRecipes::Run(fSession, id, usedIdn, editable, this))
        Refresh();
    Attach();
}

void TMainWindow::Delete()
{
    const TLoadRecord* record = SelectedRecord();
    // Issued prescriptions are not deleted, matching the click rule that disables Delete for them.
    if (!record || !record->IsPrescription() || !record->NRN.isEmpty())
        return;
    const int id = record->PrescriptionID;
    if (Confirm(kDeleteQuestion))
        RunGuarded(this, [id] { DeletePrescription(id); });
    // Refreshes even when the question is declined or the delete fails.
    Refresh();
    ApplyGeneralRule();
}

void TMainWindow::Copy()
{
    const TLoadRecord* record = SelectedRecord();
    if (!record || !record->IsPrescription())
        return;
    const int id = record->PrescriptionID;
    if (!Confirm(kCopyQuestion))
        return;
    std::optional<int> copy;
    // The next number is advanced only when a copy was made; a database error inside the guard
    // leaves it as it was.
    const bool ran = RunGuarded(this, [this, &copy, id] {
        copy = CopyPrescription(id, fSession.NextRecipeNumber());
        if (copy)
            fSession.AdvanceRecipeNumber();
    });
    Refresh();
    // After a database error RunGuarded has already reported it, so no further message is shown.
    if (ran)
        TMessageBox::Information(this, copy ? kOperationSucceeded : kOperationFailed);
}

void TMainWindow::PrintPreview()
{
    const TLoadRecord* record = SelectedRecord();
    if (!record || !record->IsPrescription())
        return;
    const TLoadRecord row = *record;
    RunGuarded(this, [this, &row] { Print(AppFile(QStringLiteral("reports/Report.html")), ReadPrintout(row), this); });
}

void TMainWindow::ChangeCertificate()
{
    ChangeCertificateEx(fCertificate);
}

// ---------------------------------------------------------------------------------------------------------------
// Exchanges

bool TMainWindow::RunExchange(
    const std::function<bool(const QString& serial, QString& error, QString& warning)>& operation)
{
    if (!IsConnectedToInternet()) {
        TMessageBox::Warning(this, kNoInternet);
        return false;
    }
    // No certificate operation, or none chosen, gives an empty serial, and the exchange ends
    // without a message.
    const QString serial = fExchange.Certificate ? fExchange.Certificate() : QString();
    Certificate(fCertificate);
    if (serial.isEmpty())
        return false;
    QString error;
    QString warning;
    bool ok = false;
    // The window is disabled for the duration of the call; any exception becomes the error text,
    // so it is enabled again on every path.
    setEnabled(false);
    try {
        ok = operation(serial, error, warning);
    } catch (const EError& e) {
        error = e.Message();
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    setEnabled(true);
    if (ok) {
        // The doctor reads the result over the prescription as it now stands: refreshed and still selected.
        const TLoadRecord* record = SelectedRecord();
        // The ID is taken before Refresh rebuilds the tree, since the record pointer belongs to
        // the old nodes.
        const int id = record && record->IsPrescription() ? record->PrescriptionID : 0;
        Refresh();
        if (id != 0)
            SelectTreeRecord(TTreeRowKind::Prescription, id);
        TMessageBox::Information(this, ExchangeResultText(true, error, warning));
    } else {
        TMessageBox::Error(this, ExchangeResultText(false, error, warning));
    }
    return ok;
}

void TMainWindow::Issue()
{
    const TLoadRecord* record = SelectedRecord();
    if (!record || !record->IsPrescription())
        return;
    const int id = record->PrescriptionID;
    RunExchange([this, id](const QString& serial, QString& error, QString& warning) {
        if (!fExchange.Issue(id, serial, error, warning))
            return false;
        // The number the pharmacy asks for comes first. The issue stands even if it cannot be read back here.
        QString nrn;
        try {
            nrn = ReadPrescriptionNrn(id);
        } catch (const EError&) {
        }
        // The НРН line is put before the operation's warning, so the success box shows it first.
        warning = IssuedText(nrn, warning);
        return true;
    });
}

void TMainWindow::Cancel()
{
    const TLoadRecord* record = SelectedRecord();
    if (!record || !record->IsPrescription())
        return;
    const int id = record->PrescriptionID;
    const QString nrn = record->NRN;
    // A cancelled prescription cannot be issued again: asked first, as a copy is.
    if (!Confirm(kCancelQuestion))
        return;
    RunExchange([this, id, nrn](const QString& serial, QString& error, QString& warning) {
        // RunExchange disabled the window, so it is enabled for the reason dialog and disabled
        // again before sending.
        setEnabled(true);
        const QString reason = TReasonDlg::Ask(this);
        if (reason.trimmed().isEmpty()) {
            // Nothing is sent; the refusal is this window's own message, not an exchange failure.
            error = kEmptyCancelReason;
            return false;
        }
        setEnabled(false);
        return fExchange.Cancel(id, nrn, reason, serial, error, warning);
    });
}

void TMainWindow::Check()
{
    const TLoadRecord* record = SelectedRecord();
    if (!record || !record->IsPrescription())
        return;
    const int id = record->PrescriptionID;
    const QString nrn = record->NRN;
    RunExchange([this, id, nrn](const QString& serial, QString& error, QString& warning) {
        return fExchange.Check(id, nrn, serial, error, warning);
    });
}

// ---------------------------------------------------------------------------------------------------------------
// After login, the server, the menus

void TMainWindow::RunAfterLogin()
{
    // Menus, lists, actions, the messages service, the update notice and then the info line; after
    // a restore, the same sequence rebuilds everything.
    SetMenusEnabled(true);
    Refresh();
    Attach();
    StartMessages();
    fUpdateNotice->hide();
    const QString notice = CheckForNewVersion(fAppVersion);
    if (!notice.isEmpty()) {
        fUpdateNotice->setText(notice);
        fUpdateNotice->show();
    }
    fInfo1->setText(kPatientIdle + fSession.User().Name);
    fInfo2->clear();
}

// The server hands over an account; the window logs it in and runs the usual after-login steps.
void TMainWindow::RemoteLogin(TUserInfo account)
{
    fSession.LogIn(std::move(account));
    RunAfterLogin();
}

bool TMainWindow::DSAddRecipe(const TAddRecipeParams& params)
{
    Detach();
    QString usedIdn;
    // Like New, but the editor starts from the server's parameters; the result is returned to the
    // server.
    const bool saved = TRecipes::RunDS(fSession, params, usedIdn, true, this);
    if (saved) {
        Refresh();
        SelectPatient(usedIdn);
    }
    Attach();
    return saved;
}

// Wraps the global function of the same name, which reports through an out parameter; the ::
// prefix reaches it past this member.
QString TMainWindow::CheckForNewVersion(const TAppVersion& version)
{
    QString message;
    ::CheckForNewVersion(version, message);
    return message;
}

void TMainWindow::OpenSettingsForm()
{
    TSettings::OpenView(this);
}

void TMainWindow::OpenPracticeForm(bool newUser)
{
    AppServices().OpenPractice(newUser, true);
    // The practice form may change the session's doctor, so the info line is rebuilt from the
    // session afterwards.
    fInfo1->setText(kPatientIdle + fSession.User().Name);
}

void TMainWindow::ChangePassword()
{
    TUserInfo own = fSession.User();
    // The session is updated only when the change succeeded; a cancelled dialog leaves it
    // untouched.
    if (TChangeLogin::ChangePass(own, this))
        fSession.UpdateLogin(own);
}

void TMainWindow::OpenUsers()
{
    TUsers::OpenView(this);
}

void TMainWindow::StartSupport()
{
    const QDir folder(AppFile(QStringLiteral("tools/Support")));
    const QString program = folder.filePath(QStringLiteral("support"));
    const QString missing = QStringLiteral("Не е намеренa програмата TeamViewer за да се осъществи поддръжка!");
    // A missing or non-executable program and a failed start both show the same warning.
    if (!QFileInfo(program).isExecutable()) {
        TMessageBox::Warning(this, missing);
        return;
    }
    try {
        ExecuteNoWait(program, QString(), TShowMode::sm_ShowNormal);
    } catch (const EError&) {
        TMessageBox::Warning(this, missing);
    }
}

void TMainWindow::AskForUpdate()
{
    if (Confirm(QStringLiteral("Желаете ли, да обновите продукта ?")))
        DoRunAppUpdate(false);
}

void TMainWindow::RunUpdateCheck()
{
    const QString notice = CheckForNewVersion(fAppVersion);
    fUpdateNotice->setText(notice);
    fUpdateNotice->setVisible(!notice.isEmpty());
    // Without news the user may still run the updater: it also installs from a disc or a shared folder.
    const QString text =
        notice.isEmpty() ? QStringLiteral("Не е открита нова версия на продукта \"Zorvik-P\".") : notice;
    if (Confirm(text + u'\n' + QStringLiteral("Желаете ли, да обновите продукта ?")))
        DoRunAppUpdate(false);
}

// ---------------------------------------------------------------------------------------------------------------
// Backup and restore

namespace {

// A window of the backup library, modal and freed afterwards. The library works on the database file itself,
// so the shared connection is released first; the next query reconnects.
void ShowBackupToolForm(TFormTypes type)
{
    TFBConnection::InstanceFree();
    // unique_ptr deletes the form after the modal run; a form that is not a QDialog is deleted
    // without being shown.
    std::unique_ptr<QObject> form(TBRTool::LoadForm(nullptr, type));
    if (auto* dialog = qobject_cast<QDialog*>(form.get()))
        dialog->exec();
}

} // namespace

void TMainWindow::OpenBackup()
{
    if (!TBRTool::DLLExists())
        return;
    // The messages service is stopped while the backup library holds the database and started
    // again afterwards.
    StopMessages();
    ShowBackupToolForm(ft_Backup);
    StartMessages();
}

void TMainWindow::OpenRestore()
{
    if (!TBRTool::DLLExists())
        return;
    StopMessages();
    // No StartMessages here, since RunAfterLogin starts the service again.
    ShowBackupToolForm(ft_Restore);
    // A restored database may hold other lists and users: everything after login is read anew (and the
    // messages service starts again there).
    RunAfterLogin();
}

// ---------------------------------------------------------------------------------------------------------------
// Messages

void TMainWindow::StartMessages()
{
    TNoticorNotification::ShowNotification(this, nt_UnreadMessages, QString());
    // The receiver is created once and reused by every later start of the service.
    if (!fMessagesReceiver)
        fMessagesReceiver = new TWindowMessageReceiver(this, [this](const TWindowMessageEvent& message) {
            // The library reports after every fetch; a fetch that brought nothing is not worth a pop-up.
            if (message.Message != kWmNoticorNewMessages || message.LParam <= 0)
                return;
            // The count from the message is kept and shown in the new-message pop-up.
            fNewMessages = int(message.LParam);
            TNoticorNotification::ShowNotification(this, nt_NewMessage, QString(), ps_Down, fNewMessages);
        });
    const TNoticorParams params = TNoticor::ReadParams();
    TNoticor::GetInstance()->RunNoticor(fMessagesReceiver, &params, 1200);
}

void TMainWindow::StopMessages()
{
    // Frees the shared instance; StartMessages gets a new one from GetInstance.
    TNoticor::FreeInstance();
}

void TMainWindow::OpenMessages()
{
    TNoticorView::OpenView(this);
}
