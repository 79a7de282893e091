/*
 * Builds the user settings dialog with keyboard, nomenclature and backup tabs and Save and Close
 * buttons. The two keyboard layout boxes, the renewal period and the preferred-filter box load
 * their stored values when built and are written back only by Save, which stores nothing when the
 * period is not a whole number. The nomenclature tab also acts at once: refreshing or browsing the
 * medicine list, downloading all code lists, and searching fList and opening the viewer of the
 * selected list. An event filter on fList turns Enter into opening the selected list.
 */
#include "ui/SettingsForm.h"

#include "accounts/UserSession.h"
#include "common/BaseInfo.h"
#include "common/Connectivity.h"
#include "common/Errors.h"
#include "common/Settings.h"
#include "nomenclatures/MedicineImport.h"
#include "nomenclatures/NomenclatureCatalogue.h"
#include "nomenclatures/Nomenclatures.h"
#include "services/BackupRestoreTool.h"
#include "services/SwitchLang.h"
#include "ui/CodeListPickers.h"
#include "ui/DataFields.h"
#include "ui/ExceptionForm.h"
#include "ui/Interaction.h"
#include "ui/KeyboardNavigation.h"
#include "ui/MedicineList.h"
#include "ui/MessageBox.h"
#include "ui/NodeViews.h"
#include "ui/UserExchange.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

const QString kOperationSucceeded = QStringLiteral("Операцията завърши успешно.");
const QString kNoInternet = QStringLiteral("В момента нямате Internet.");
const QString kOperationFailed = QStringLiteral("Операцията завърши с грешки");

// Section and key names read when the tab is built and written by Save; both sides must use the
// same pair.
const QString kNomenclatures = QStringLiteral("nomenclatures");
const QString kMavuTime = QStringLiteral("mavuTime");
const QString kMedications = QStringLiteral("medications");
const QString kPreferredFilter = QStringLiteral("ActivePreferredFilter");

// A list box selects its first entry by itself; here only the stored layout is selected, so that "Запис" never
// stores a layout the user did not choose.
void FillLayouts(QComboBox* combo, const QList<TKeyboardLayout>& layouts, int current)
{
    // Each item carries the layout ID as its data, which Save reads back through currentData.
    for (const TKeyboardLayout& layout : layouts)
        combo->addItem(layout.Text, layout.ID);
    combo->setPlaceholderText(QStringLiteral("( Не е избрано )"));
    // A negative index leaves nothing selected and the placeholder shown, and Save then leaves
    // that layout as stored.
    combo->setCurrentIndex(FindKeyboardLayout(layouts, current));
}

// Opens the viewer of one list; every picker opens with nothing preselected and its answer is not used.
void OpenNomenclatureViewer(const QString& code, QWidget* owner)
{
    // Lists with their own viewer classes get them; any other code falls to the generic viewer,
    // opened by the code itself.
    if (code == QStringLiteral("CL005"))
        TCountriesView::OpenView(QString(), owner);
    else if (code == QStringLiteral("CL006"))
        TSpecialityView::OpenView(QString(), owner);
    else if (code == QStringLiteral("CL010"))
        TPharmaceuticalForm::OpenView(QString(), owner);
    else if (code == QStringLiteral("CL029"))
        TRhifView::OpenView(QString(), owner);
    else if (code == QStringLiteral("CL035"))
        TDosageForm::OpenView(QString(), QString(), owner);
    else if (code == QStringLiteral("CL041"))
        TAreaView::OpenView(QString(), owner);
    else if (code == QStringLiteral("CL044"))
        TEkatteView::OpenView(QString(), QString(), owner);
    else
        TNomenclatureView::OpenView(code, owner);
}

} // namespace

// The tabs are built first, filling the members the rest of the dialog uses; the naming, Enter and
// mnemonic helpers run last, once every widget exists.
TSettings::TSettings(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Settings"));
    setWindowTitle(QStringLiteral("Настройки"));
    auto* main = new QVBoxLayout(this);
    main->addWidget(MakeFormHeading(QStringLiteral("Потребителски настройки"), this));

    fTabs = new QTabWidget(this);
    fTabs->setObjectName(QStringLiteral("tabs"));
    fTabs->addTab(BuildKeyboardTab(), QStringLiteral("Клавиатура"));
    fTabs->addTab(BuildNomenclatureTab(), QStringLiteral("Номенклатури"));
    fTabs->addTab(BuildBackupTab(), QStringLiteral("Архивиране"));
    fTabs->setCurrentIndex(0);
    main->addWidget(fTabs, 1);

    auto* buttons = new QHBoxLayout;
    auto* save = new QPushButton(QStringLiteral("Запис"), this);
    save->setObjectName(QStringLiteral("btnSave"));
    // Neither button is auto-default, so the dialog's default-button handling never turns Enter
    // into a click on Save.
    save->setAutoDefault(false);
    auto* close = new QPushButton(QStringLiteral("Затвори"), this);
    close->setObjectName(QStringLiteral("btnClose"));
    close->setAutoDefault(false);
    buttons->addStretch(1);
    buttons->addWidget(save);
    buttons->addWidget(close);
    main->addLayout(buttons);
    connect(save, &QPushButton::clicked, this, &TSettings::Save);
    // Close rejects, so nothing changed since the last Save is stored.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    resize(720, 560);
    NameFieldsByLabels(this);
    ClickButtonsOnEnter(this);
    AssignMnemonics(this);
}

// Only Return or Enter with no modifier but the keypad's is taken, e.g. keypad Enter counts while
// Shift+Enter is passed on; returning true keeps the list from handling the key as well.
bool TSettings::eventFilter(QObject* watched, QEvent* event)
{
    // Enter on a code list opens it, as a double click does.
    if (watched == fList && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            ViewSelectedNomenclature();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Runs before Qt deletes the child widgets, so the list's rows are cleared while the list still
// exists.
TSettings::~TSettings()
{
    fList->ClearRows();
}

QWidget* TSettings::BuildKeyboardTab()
{
    auto* tab = new QWidget(this);
    auto* layout = new QVBoxLayout(tab);
    // The label's text is the one the users know, letters as written.
    auto* title = new QLabel(QStringLiteral("Избор клавиатура за"), tab);
    title->setObjectName(QStringLiteral("lblKeyboard"));
    layout->addWidget(title);
    // The switcher singleton supplies both the layouts to offer and the stored IDs to select.
    TSwitchLang& switcher = TSwitchLang::GetInstance();
    auto* switchLabel =
        new QLabel(QStringLiteral("автоматично превключване в полето за търсене на лекарствен продукт"), tab);
    layout->addWidget(switchLabel);
    fSwitchLayout = new QComboBox(tab);
    fSwitchLayout->setObjectName(QStringLiteral("cbSwitchLayout"));
    FillLayouts(fSwitchLayout, switcher.KeyboardLanguages(), switcher.GetSwitchLangID());
    switchLabel->setBuddy(fSwitchLayout);
    layout->addWidget(fSwitchLayout);
    auto* bulgarianLabel = new QLabel(QStringLiteral("автоматично превключване на Българска клавиатура в полета със "
                                                     "задължителен текст на Български"),
                                      tab);
    layout->addWidget(bulgarianLabel);
    fBulgarianLayout = new QComboBox(tab);
    fBulgarianLayout->setObjectName(QStringLiteral("cbBulgarianLayout"));
    FillLayouts(fBulgarianLayout, switcher.BulgarianKeyboardLanguages(), switcher.GetBulgarianLangID());
    bulgarianLabel->setBuddy(fBulgarianLayout);
    layout->addWidget(fBulgarianLayout);
    layout->addStretch(1);
    return tab;
}

QWidget* TSettings::BuildNomenclatureTab()
{
    auto* tab = new QWidget(this);
    auto* layout = new QVBoxLayout(tab);

    auto* periodRow = new QHBoxLayout;
    auto* periodLabel = new QLabel(QStringLiteral("Период на обновяване на номенклатурите ( в дни ) :"), tab);
    periodRow->addWidget(periodLabel);
    fPeriod = new QLineEdit(tab);
    periodLabel->setBuddy(fPeriod);
    fPeriod->setObjectName(QStringLiteral("edPeriod"));
    // Up to five digits, empty allowed, so the text is never signed or fractional; an empty field
    // is caught by Save.
    fPeriod->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,5}")), fPeriod));
    // 60 days when nothing is stored.
    fPeriod->setText(QString::number(ReadKeyInt(kNomenclatures, kMavuTime, 60)));
    fPeriod->setMaximumWidth(80);
    periodRow->addWidget(fPeriod);
    periodRow->addStretch(1);
    layout->addLayout(periodRow);

    auto* medicines = new QGroupBox(QStringLiteral("Лекарственият списък"), tab);
    auto* medLayout = new QVBoxLayout(medicines);
    auto* medButtons = new QHBoxLayout;
    auto* refresh = new QPushButton(QStringLiteral("Обновяване на лекарствения списък"), medicines);
    refresh->setObjectName(QStringLiteral("btnRefreshMedicines"));
    refresh->setAutoDefault(false);
    auto* browse = new QPushButton(QStringLiteral("Преглед на лекарствения списък"), medicines);
    browse->setObjectName(QStringLiteral("btnBrowseMedicines"));
    browse->setAutoDefault(false);
    medButtons->addWidget(refresh);
    medButtons->addWidget(browse);
    medButtons->addStretch(1);
    medLayout->addLayout(medButtons);
    fPreferredFilter = new QCheckBox(QStringLiteral("При отваряне на списъка с лекарствените продукти, приложи "
                                                    "филтър за предпочитаните"),
                                     medicines);
    fPreferredFilter->setObjectName(QStringLiteral("chkPreferredFilter"));
    // Stored as 1 or 0; any other stored number leaves the box unchecked.
    fPreferredFilter->setChecked(ReadKeyInt(kMedications, kPreferredFilter, 0) == 1);
    medLayout->addWidget(fPreferredFilter);
    layout->addWidget(medicines);
    connect(refresh, &QPushButton::clicked, this, &TSettings::RefreshMedicines);
    connect(browse, &QPushButton::clicked, this,
            [this] { OpenMedicineList(this, false, QString(), ActiveSession().User().ID); });

    auto* lists = new QGroupBox(QStringLiteral("Преглед на номенклатурите"), tab);
    auto* listLayout = new QVBoxLayout(lists);
    auto* searchRow = new QHBoxLayout;
    fSearch = new QLineEdit(lists);
    fSearch->setObjectName(QStringLiteral("edNomenclatureSearch"));
    fSearch->setAccessibleName(QStringLiteral("Търсене в номенклатурите"));
    auto* searchButton = new QPushButton(QStringLiteral("Търси"), lists);
    searchButton->setObjectName(QStringLiteral("btnNomenclatureSearch"));
    searchButton->setAutoDefault(false);
    searchRow->addWidget(fSearch, 1);
    searchRow->addWidget(searchButton);
    listLayout->addLayout(searchRow);
    fList = new TNodeListView(lists);
    fList->setObjectName(QStringLiteral("lvNomenclatures"));
    fList->setAccessibleName(QStringLiteral("Преглед на номенклатурите"));
    fList->installEventFilter(this);
    fList->SetColumns({QStringLiteral("Код"), QStringLiteral("Описание")});
    fList->setColumnWidth(0, 90);
    // The list's names are long and the code short: the description takes whatever width the tab has.
    fList->header()->setStretchLastSection(true);
    // Only the description column takes text from the row's data, the catalogue name held in
    // Reserved; column 0 gets nothing from here.
    fList->SetSectionValue([](int column, const TNodeData& data) -> QString {
        const auto* info = data.As<TBaseInfo>();
        return info && column == 1 ? info->Reserved : QString();
    });
    // The rows come from this callback, not from a query: one per shown code with its SysCode and
    // catalogue name, then the size of each row's data and the saved filters.
    fList->SetBuildList([](TNodeListView& list) {
        list.ClearRows();
        for (const QString& code : ShownNomenclatures()) {
            TBaseInfo info;
            info.SysCode = code;
            info.Reserved = NomenclatureCatalogueName(code);
            list.AddRow(code, TNodeData::Of(info));
        }
        list.SetDataSize(int(sizeof(TBaseInfo)));
        list.LoadFilters();
    });
    fList->SetSql(QString());
    listLayout->addWidget(fList, 1);
    auto* actions = new QHBoxLayout;
    fView = new QPushButton(QStringLiteral("Преглед на номенклатурата"), lists);
    fView->setObjectName(QStringLiteral("btnViewNomenclature"));
    fView->setAutoDefault(false);
    auto* download = new QPushButton(QStringLiteral("Сваляне на всички НЗИС номенклатури"), lists);
    download->setObjectName(QStringLiteral("btnDownloadNomenclatures"));
    download->setAutoDefault(false);
    actions->addWidget(fView);
    actions->addStretch(1);
    actions->addWidget(download);
    listLayout->addLayout(actions);
    layout->addWidget(lists, 1);
    // Nothing is selected yet, so the view button starts disabled.
    UpdateViewButton();

    connect(fSearch, &QLineEdit::returnPressed, this, &TSettings::SearchNomenclatures);
    connect(searchButton, &QPushButton::clicked, this, &TSettings::SearchNomenclatures);
    // Leaving an emptied search box reruns the search with empty text, without pressing Search.
    connect(fSearch, &QLineEdit::editingFinished, this, [this] {
        if (fSearch->text().isEmpty())
            SearchNomenclatures();
    });
    // The view button follows the selection; SearchNomenclatures updates it too after filtering.
    connect(fList->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TSettings::UpdateViewButton);
    connect(fList, &QAbstractItemView::doubleClicked, this, &TSettings::ViewSelectedNomenclature);
    connect(fView, &QPushButton::clicked, this, &TSettings::ViewSelectedNomenclature);
    connect(download, &QPushButton::clicked, this, &TSettings::DownloadAllNomenclatures);
    return tab;
}

QWidget* TSettings::BuildBackupTab()
{
    // The backup library brings its own settings view, owned by the tab; without the library the tab stays empty.
    auto* tab = new QWidget(this);
    auto* layout = new QVBoxLayout(tab);
    // No margins, so the loaded view fills the tab.
    layout->setContentsMargins(0, 0, 0, 0);
    if (TBRTool::DLLExists()) {
        // A form that is not a widget is not shown.
        if (auto* view = qobject_cast<QWidget*>(TBRTool::LoadForm(tab, ft_Setting)))
            layout->addWidget(view);
    }
    return tab;
}

QStringList TSettings::ShownNomenclatures()
{
    // RebuildSetNomenclatures answers the codes as one comma-separated string; e.g. "CL005,CL006"
    // gives two rows.
    return RebuildSetNomenclatures().split(u',');
}

void TSettings::UpdateViewButton()
{
    fView->setEnabled(fList->SelectedNode() != nullptr);
}

QString TSettings::SelectedNomenclature() const
{
    const TNodeTree* node = fList->SelectedNode();
    // Empty when nothing is selected or the row holds no TBaseInfo, which ViewSelectedNomenclature
    // treats as nothing to open.
    const auto* info = node ? node->Data().As<TBaseInfo>() : nullptr;
    return info ? info->SysCode : QString();
}

void TSettings::SearchNomenclatures()
{
    fList->FilterNodeByName(fSearch->text());
    UpdateViewButton();
}

void TSettings::ViewSelectedNomenclature()
{
    const QString code = SelectedNomenclature();
    if (code.isEmpty())
        return;
    // A list not at hand is fetched before its viewer opens: the viewer's look-up never goes on the network.
    QString error;
    EnsureCodeLists(code, UserExchangeContext(), error);
    OpenNomenclatureViewer(code, this);
}

void TSettings::RefreshMedicines()
{
    RefreshMedicineTable(this);
}

void TSettings::DownloadAllNomenclatures()
{
    // Checked first, so an offline workstation gets a warning rather than a download attempt.
    if (!IsConnectedToInternet()) {
        TMessageBox::Warning(this, kNoInternet);
        return;
    }
    bool done = false;
    try {
        // A false answer shows the generic failure message; an EError shows its own message and no
        // other box.
        done = RebuildNomenclatures(RebuildSetNomenclatures(), UserExchangeContext());
    } catch (const EError& e) {
        TMessageBox::Error(this, e.Message());
        return;
    }
    if (done)
        TMessageBox::Information(this, kOperationSucceeded);
    else
        TMessageBox::Error(this, kOperationFailed);
}

bool TSettings::Save()
{
    // Nothing is stored unless everything can be: a period that is not a whole number stops the save first.
    bool number = false;
    // E.g. "30" gives 30; an empty field sets number to false and stops the save here.
    const int period = fPeriod->text().trimmed().toInt(&number);
    if (!number) {
        TMessageBox::Error(this, kEmptyRenewalPeriod);
        fPeriod->setFocus();
        return false;
    }
    TSwitchLang& switcher = TSwitchLang::GetInstance();
    // Each layout is stored only when an entry is selected, so an unselected box keeps the stored
    // ID.
    if (fSwitchLayout->currentIndex() >= 0)
        switcher.SetSwitchLangID(fSwitchLayout->currentData().toInt());
    if (fBulgarianLayout->currentIndex() >= 0)
        switcher.SetBulgarianLangID(fBulgarianLayout->currentData().toInt());
    // The dialog stays open after a successful save; only Close ends it.
    WriteKeyInt(kNomenclatures, kMavuTime, period);
    WriteKeyInt(kMedications, kPreferredFilter, fPreferredFilter->isChecked() ? 1 : 0);
    TMessageBox::Information(this, kSettingsSaved);
    return true;
}

void TSettings::OpenView(QWidget* parent)
{
    // Built even in unattended runs so its object name can be announced; exec is skipped then.
    TSettings form(parent);
    if (IsUnattended()) {
        AnnounceDialog(form.objectName());
        return;
    }
    form.exec();
}
