/*
 * Runs the prescription editor window: a header group, a patient group and a medicines area whose
 * tabs switch between the list of lines and a panel for one line. Create and CreateDS build the
 * window, fill it from the database or from a request, set whether editing is allowed and then
 * snapshot that state, which HasUnsavedChanges compares against when closing. Lines are edited
 * only in memory, in fRecipeItems. A deleted line is marked in RowStatus and not erased, so the
 * indexes the list rows hold stay valid. fModeState drives which tab, buttons and actions are
 * shown, through ModeView and NextMode. SaveRecipeAndClose reads the fields into a header, checks
 * it and hands it and the lines to SaveRecipe in one call.
 */
#include "Recipes.h"

#include "accounts/UserSession.h"
#include "common/DateTimeUtils.h"
#include "common/Errors.h"
#include "db/ColumnLengths.h"
#include "nomenclatures/Nomenclatures.h"
#include "services/SwitchLang.h"
#include "ui/CodeListPickers.h"
#include "ui/DataFields.h"
#include "ui/DatePicker.h"
#include "ui/ExceptionForm.h"
#include "ui/KeyboardNavigation.h"
#include "ui/MedicineList.h"
#include "ui/MessageBox.h"
#include "ui/NodeViews.h"
#include "ui/SharedActions.h"
#include "ui/UserExchange.h"

#include <QAction>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

// A date field is never narrower than a whole date, however the grid shares its width.
void SetDateWidth(QLineEdit* field)
{
    // Measured in the field's own font, so the width follows the font size; the sample text is one
    // character longer than a dd.MM.yyyy date, which leaves slack beyond the frame allowance.
    field->setMinimumWidth(field->fontMetrics().horizontalAdvance(QStringLiteral("00.00.00000")) + 16);
}

// Condition fragments passed to OpenMedicineList: rows with FORM_ID above 0 for medicines, and
// FORM_ID equal to 0 for supplements. Each starts with AND and ends with a blank, so it reads as a
// continuation of a condition.
const QString kNotAnyMedicine = QStringLiteral("AND FORM_ID > 0 ");
const QString kOnlySupplements = QStringLiteral("AND FORM_ID = 0 ");

// Keeps what the identifier field may hold for the kind currently chosen; typing and pasting alike.
class TIdnValidator : public QValidator
{
public:
    // Keeps the combo itself rather than its value, so every validation uses the kind chosen at
    // that moment.
    TIdnValidator(const TDataCombo* kind, QObject* parent) : QValidator(parent), fKind(kind) {}

    // Never answers Intermediate or Invalid, so the field never refuses an edit. Instead, the text
    // is replaced by what FilterIdnText keeps for the current kind.
    State validate(QString& input, int& pos) const override
    {
        const QString kept = FilterIdnText(fKind->Value(), input);
        if (kept != input) {
            // The kept text can be shorter than the input, so the cursor is pulled back to no
            // further than its end.
            pos = std::min<int>(pos, int(kept.size()));
            input = kept;
        }
        return Acceptable;
    }

private:
    const TDataCombo* fKind;
};

QValidator* DigitsOnly(QObject* parent)
{
    // Matches only an empty text or digits: no sign and no decimal point, and the field can still
    // be emptied.
    return new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), parent);
}

// A row of the line list: the line it shows and where that line is in memory.
struct TItemRow
{
    // Position in fRecipeItems, counting deleted lines. It can therefore differ from the row's
    // place in the list once a line has been deleted.
    std::size_t Index = 0;
    // A copy taken when the list was built; the list is rebuilt after each change, so the copy
    // does not go stale.
    TRecipeItem Item;
};

// The field's texts as the line list shows them.
QString ItemColumn(int column, const TNodeData& data)
{
    // A node without a TItemRow shows empty text in every column.
    const auto* row = data.As<TItemRow>();
    if (!row)
        return {};
    const TRecipeItem* item = &row->Item;
    switch (column) {
    case 1:
        return item->Description;
    case 2:
        return QString::number(item->PacksCount);
    case 3: // "S." of the line panel: how many times
        return QString::number(item->FrequencyOfUse);
    case 4: // "x": how much each time
        return DoseText(item->SingleDose);
    case 5:
        return item->Notes;
    // Columns outside 1 to 5 get no text from here.
    default:
        return {};
    }
}

// Maps a status colour to a QColor. Normal, and any value not listed, falls through to the
// palette's text colour; ButtonFace is also taken from the palette, so it follows the style.
QColor StatusQColor(TStatusColor color, const QPalette& palette)
{
    switch (color) {
    case TStatusColor::Blue:
        return Qt::blue;
    case TStatusColor::Navy:
        return QColor(0, 0, 128);
    case TStatusColor::Green:
        return QColor(0, 128, 0);
    case TStatusColor::Grey:
        return Qt::gray;
    case TStatusColor::Red:
        return Qt::red;
    case TStatusColor::Purple:
        return QColor(128, 0, 128);
    case TStatusColor::ButtonFace:
        return palette.color(QPalette::Button);
    case TStatusColor::Normal:
        break;
    }
    return palette.color(QPalette::Text);
}

void FillCombo(TDataCombo* combo, const QList<TListLine>& lines)
{
    combo->clear();
    for (const TListLine& line : lines)
        combo->AddEntry(line.Text, line.Info);
    // Index -1 leaves no entry chosen until a value is set, so a required combo stays visibly
    // empty on a new prescription.
    combo->setCurrentIndex(-1);
}

// Region entries typed by their first letter: of the typed characters, blank, brackets and the Cyrillic capitals
// А–Ю pass. Keys that type nothing (Enter, Tab, Backspace, Esc, arrows, shortcuts) are no typed characters.
bool IsAreaKey(const QKeyEvent& key)
{
    // Answers true for keys that may pass. A text other than one printable character, or a key
    // held with Ctrl, Alt or Meta, types nothing and passes. Shift is not checked, so Shift with a
    // lower-case letter gives a capital and passes, while the lower-case letter alone is blocked.
    const QString text = key.text();
    if (text.size() != 1 || !text.at(0).isPrint() ||
        (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return true;
    const QChar c = text.at(0);
    return c == u' ' || c == u'(' || c == u')' || (c.unicode() >= 0x0410 && c.unicode() <= 0x042E);
}

// Tooltip given to every field that opens a picker on F12 or a double-click.
const QString kPickerHint = QStringLiteral("Избор от списък: двоен клик или F12");

} // namespace

// The order of the calls matters. BindFieldInfos and HoldFieldsToColumns need the widgets
// BuildWindow makes, PresetFinancing reads the entries LoadLists puts into the financing combo,
// and SetUpKeyboard finds labels by object name, so it comes last.
TRecipes::TRecipes(TUserSession& session, QWidget* parent) : QDialog(parent), fSession(session)
{
    setObjectName(QStringLiteral("Recipes"));
    setWindowTitle(QStringLiteral("e-Рецепти"));
    // Made before BuildWindow because the toolbar built there takes these actions.
    fActions = new TSharedActions(this);
    BuildWindow();
    BindFieldInfos();
    HoldFieldsToColumns();
    LoadLists();
    // Chooses the financing source a new prescription starts with; for a loaded one, ShowHeader
    // later overwrites it.
    PresetFinancing();

    connect(fActions->act_New, &QAction::triggered, this, &TRecipes::NewLine);
    connect(fActions->act_Edit, &QAction::triggered, this, &TRecipes::EditLine);
    connect(fActions->act_Delete, &QAction::triggered, this, &TRecipes::DeleteLine);
    connect(fActions->act_Save, &QAction::triggered, this, &TRecipes::SaveLine);
    connect(fActions->act_Cancel, &QAction::triggered, this, &TRecipes::CancelLine);
    // Select only leaves the line panel for the list view, without saving or cancelling anything.
    connect(fActions->act_Select, &QAction::triggered, this, [this] { SetModeState(ms_View); });
    // Print and Print preview belong to the main window; here they do nothing.
    SetModeState(ms_View);
    // SetModeState runs first so the tabs and actions are already in view mode when the focus
    // rules are set.
    SetUpKeyboard();
}

// --- building -----------------------------------------------------------------------------------------------

namespace {

template <class T> T* Field(QWidget* parent, const char* name)
{
    auto* field = new T(parent);
    // Object names are used later: labels are found by name in SetUpKeyboard, and field infos
    // refer to their labels by name.
    field->setObjectName(QString::fromLatin1(name));
    return field;
}

QLabel* Label(QWidget* parent, const char* name, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

} // namespace

void TRecipes::BuildWindow()
{
    auto* main = new QVBoxLayout(this);
    main->setSpacing(4);
    main->setContentsMargins(8, 6, 8, 6);

    auto* top = new QHBoxLayout;
    fNRN = Field<TDataEdit>(this, "fNRN");
    fNRN->setAlignment(Qt::AlignCenter);
    QFont bold = fNRN->font();
    bold.setBold(true);
    fNRN->setFont(bold);
    // The NRN and the status are only shown: they come from the stored prescription and are never
    // read back for editing.
    fNRN->setReadOnly(true);
    fStatus = Field<QLineEdit>(this, "fStatus");
    fStatus->setReadOnly(true);
    top->addWidget(Label(this, "lblNRN", QStringLiteral("НРН")));
    top->addWidget(fNRN);
    top->addWidget(Label(this, "lblStatus", QStringLiteral("Статус")));
    top->addWidget(fStatus);
    top->addStretch();
    fNRN->setMinimumWidth(200);
    fStatus->setMinimumWidth(250);
    main->addLayout(top);

    fHeaderGroup = Field<QGroupBox>(this, "gbMain");
    fHeaderGroup->setTitle(QStringLiteral("Основни данни "));
    BuildHeaderGroup(fHeaderGroup);
    fPatientGroup = Field<QGroupBox>(this, "gbPatient");
    fPatientGroup->setTitle(QStringLiteral("Данни за пациента"));
    BuildPatientGroup(fPatientGroup);
    auto* groups = new QHBoxLayout;
    groups->addWidget(fHeaderGroup);
    groups->addWidget(fPatientGroup);
    main->addLayout(groups);

    auto* medicines = Field<QGroupBox>(this, "gbMedicines");
    medicines->setTitle(QStringLiteral("Назначени лекарства"));
    auto* medLayout = new QVBoxLayout(medicines);
    auto* bar = new QHBoxLayout;
    fToolBar = Field<QToolBar>(medicines, "tbLines");
    // Only the five line actions go on the toolbar; the shared print actions stay off it.
    for (QAction* action :
         {fActions->act_New, fActions->act_Edit, fActions->act_Delete, fActions->act_Save, fActions->act_Cancel})
        fToolBar->addAction(action);
    fSearch = Field<QLineEdit>(medicines, "fSearch");
    fSearch->setPlaceholderText(QStringLiteral("Търси"));
    UseSwitchKeyboard(fSearch);
    // The search runs on Enter. eventFilter lets Enter through for this field, so that
    // returnPressed is reached.
    connect(fSearch, &QLineEdit::returnPressed, this, &TRecipes::SearchLines);
    bar->addWidget(fToolBar);
    bar->addStretch();
    bar->addWidget(fSearch);
    medLayout->addLayout(bar);

    fIssuedLine = Label(medicines, "lblIssued", kIssuedLine);
    QPalette red = fIssuedLine->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    fIssuedLine->setPalette(red);
    // Shown only when editing is off; SetEnableEditing switches it.
    fIssuedLine->setVisible(false);
    medLayout->addWidget(fIssuedLine);

    // A new installation's medicine table is empty until it is refreshed: said here, with the refresh at hand,
    // rather than by a national system that refuses the issue.
    fMedicinesNotice = Field<QWidget>(medicines, "pnlMedicinesNotice");
    auto* noticeLayout = new QHBoxLayout(fMedicinesNotice);
    noticeLayout->setContentsMargins(0, 0, 0, 0);
    auto* noticeText = Label(fMedicinesNotice, "lblMedicinesNotice", kMedicinesNotRefreshed);
    noticeText->setWordWrap(true);
    QPalette noticePalette = noticeText->palette();
    noticePalette.setColor(QPalette::WindowText, QColor(160, 60, 0));
    noticeText->setPalette(noticePalette);
    auto* refresh = Field<QPushButton>(fMedicinesNotice, "btnRefreshMedicines");
    refresh->setText(QStringLiteral("Обновяване на лекарствения списък"));
    refresh->setAutoDefault(false);
    noticeLayout->addWidget(noticeText, 1);
    noticeLayout->addWidget(refresh);
    // Hidden until UpdateMedicinesNotice finds that editing is on and no active medicines exist.
    fMedicinesNotice->setVisible(false);
    medLayout->addWidget(fMedicinesNotice);
    connect(refresh, &QPushButton::clicked, this, [this] {
        // Only after a refresh that reports success is the notice rechecked, so it disappears once
        // the table holds medicines.
        if (RefreshMedicineTable(this))
            UpdateMedicinesNotice();
    });

    fTabs = Field<QTabWidget>(medicines, "tabs");
    fItemsList = Field<TNodeTreeView>(fTabs, "fItemsList");
    fItemsList->SetColumnsHeader({{QStringLiteral("Номер"), 60, Qt::AlignCenter},
                                  {QStringLiteral("Описание"), 420, Qt::AlignLeft},
                                  {QStringLiteral("Опак."), 50, Qt::AlignCenter},
                                  {QStringLiteral("S"), 50, Qt::AlignCenter},
                                  {QStringLiteral("X"), 50, Qt::AlignCenter},
                                  {QStringLiteral("Указания"), 150, Qt::AlignLeft}});
    // ItemColumn gives the row texts from the TItemRow stored in each node.
    fItemsList->SetSectionValue(ItemColumn);
    // Keys move the selection as well as clicks do.
    connect(fItemsList->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdateActions(); });
    // A double-click edits only when the Edit action is enabled, so it obeys the same mode and
    // editing rules as the toolbar.
    connect(fItemsList, &TNodeTreeView::NodeDoubleClicked, this, [this](TNodeTree*) {
        if (fActions->act_Edit->isEnabled())
            EditLine();
    });
    fLinePanel = Field<QWidget>(fTabs, "pnlLine");
    BuildLinePanel(fLinePanel);
    fTabs->addTab(fItemsList, QStringLiteral("Лекарства"));
    // The caption is set again for each mode in SetModeState; this one is only the starting text.
    fTabs->addTab(fLinePanel, PanelCaption(ms_Insert));
    medLayout->addWidget(fTabs);
    main->addWidget(medicines, 1);

    auto* buttons = new QHBoxLayout;
    fSaveButton = Field<QPushButton>(this, "btnSave");
    fSaveButton->setText(QStringLiteral("Запиши"));
    fCloseButton = Field<QPushButton>(this, "btnClose");
    fCloseButton->setText(QStringLiteral("Затвори"));
    // Enter moves between fields; it must never press a button.
    for (QPushButton* b : {fSaveButton, fCloseButton}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    // SaveRecipeAndClose answers whether it saved; a button click has no use for the answer.
    connect(fSaveButton, &QPushButton::clicked, this, [this] { SaveRecipeAndClose(); });
    // Close goes through CloseAsked, so unsaved changes are asked about before the window goes.
    connect(fCloseButton, &QPushButton::clicked, this, &TRecipes::CloseAsked);
    buttons->addStretch();
    buttons->addWidget(fSaveButton);
    buttons->addWidget(fCloseButton);
    main->addLayout(buttons);

    // Enter moves on, dates open the calendar, code fields open their pickers.
    for (QWidget* w : findChildren<QWidget*>()) {
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QCheckBox*>(w))
            w->installEventFilter(this);
    }
    // Mouse events on a text memo arrive at its viewport, not at the memo, so a double-click on
    // the supplements is seen only through this filter.
    fSupplements->viewport()->installEventFilter(this);
}

namespace {

// Rows of a group packed closely: the window must fit a 1366 × 768 laptop screen with a panel.
void TightRows(QGridLayout* grid)
{
    // Sets only the vertical gaps and the margins; the horizontal spacing stays as the style gives
    // it.
    grid->setVerticalSpacing(2);
    grid->setContentsMargins(6, 4, 6, 4);
}

} // namespace

void TRecipes::BuildHeaderGroup(QGroupBox* group)
{
    auto* grid = new QGridLayout(group);
    TightRows(grid);
    fNumber = Field<TDataEdit>(group, "fNumber");
    fNumber->setValidator(DigitsOnly(fNumber));
    fDate = Field<TDataEdit>(group, "fDate");
    SetDateWidth(fDate);
    fFinancingSource = Field<TDataCombo>(group, "fFinancingSource");
    fAllocationsCount = Field<TDataEdit>(group, "fAllocationsCount");
    fAllocationsCount->setValidator(DigitsOnly(fAllocationsCount));
    fComment = Field<TDataEdit>(group, "fComment");
    UseBulgarianKeyboard(fComment);
    fSupplements = Field<TDataMemo>(group, "fSupplements");

    grid->addWidget(Label(group, "lblNumber", QStringLiteral("Номер")), 0, 0);
    grid->addWidget(fNumber, 0, 1);
    grid->addWidget(Label(group, "lblDate", QStringLiteral("Дата на издаване")), 0, 2);
    grid->addWidget(fDate, 0, 3);
    grid->addWidget(Label(group, "lblFinancingSource", QStringLiteral("Източник на финансиране")), 1, 0);
    // The financing source spans columns 1 to 3, as wide as the number and the date together.
    grid->addWidget(fFinancingSource, 1, 1, 1, 3);
    grid->addWidget(Label(group, "lblAllocationsCount", QStringLiteral("Брой отпускания")), 2, 0);
    grid->addWidget(fAllocationsCount, 2, 1);
    grid->addWidget(Label(group, "lblComment", QStringLiteral("Доп. указания")), 3, 0);
    grid->addWidget(fComment, 3, 1, 1, 3);
    auto* supplements =
        Label(group, "lblSupplements",
              QStringLiteral("Предписани нелекарствени добавки към рецептата (напр. витамини, пробиотици, "
                             "хранителни добавки)"));
    supplements->setWordWrap(true);
    grid->addWidget(supplements, 4, 0, 1, 4);
    grid->addWidget(fSupplements, 5, 0, 1, 4);
}

void TRecipes::BuildPatientGroup(QGroupBox* group)
{
    auto* grid = new QGridLayout(group);
    TightRows(grid);
    fIDNType = Field<TDataCombo>(group, "fIDNType");
    fPatientIDN = Field<TDataEdit>(group, "fPatientIDN");
    // A starting limit; IdnTypeChanged sets the limit of each kind, and ShowPatient widens it for
    // a longer stored identifier.
    fPatientIDN->setMaxLength(10);
    // The validator asks fIDNType for the kind at every keystroke, so changing the kind changes
    // what may be typed next.
    fPatientIDN->setValidator(new TIdnValidator(fIDNType, fPatientIDN));
    fPatientBirthday = Field<TDataEdit>(group, "fPatientBirthday");
    SetDateWidth(fPatientBirthday);
    fPatientGender = Field<TDataCombo>(group, "fPatientGender");
    fPatientFirstName = Field<TDataEdit>(group, "fPatientFirstName");
    fPatientMiddleName = Field<TDataEdit>(group, "fPatientMiddleName");
    fPatientLastName = Field<TDataEdit>(group, "fPatientLastName");
    fPatientCountryCode = Field<TDataEdit>(group, "fPatientCountryCode");
    fPatientCountry = Field<QLineEdit>(group, "fPatientCountry");
    fPatientCountry->setReadOnly(true);
    fPatientArea = Field<TDataCombo>(group, "fPatientArea");
    fPatientCity = Field<TDataEdit>(group, "fPatientCity");
    fPatientAddress = Field<TDataEdit>(group, "fPatientAddress");
    for (TDataEdit* bg : {fPatientFirstName, fPatientMiddleName, fPatientLastName, fPatientCity, fPatientAddress})
        UseBulgarianKeyboard(bg);

    // The two identifier labels are only asterisks; SetUpKeyboard gives both fields readable
    // accessible names.
    grid->addWidget(Label(group, "lblIDNType", QStringLiteral("*")), 0, 0);
    grid->addWidget(fIDNType, 0, 1);
    grid->addWidget(Label(group, "lblPatientIDN", QStringLiteral("*")), 0, 2);
    grid->addWidget(fPatientIDN, 0, 3);
    grid->addWidget(Label(group, "lblPatientBirthday", QStringLiteral("Дата на раждане")), 1, 0);
    grid->addWidget(fPatientBirthday, 1, 1);
    grid->addWidget(Label(group, "lblPatientGender", QStringLiteral("Пол")), 1, 2);
    grid->addWidget(fPatientGender, 1, 3);
    grid->addWidget(Label(group, "lblPatientFirstName", QStringLiteral("Име")), 2, 0);
    grid->addWidget(fPatientFirstName, 2, 1, 1, 3);
    grid->addWidget(Label(group, "lblPatientMiddleName", QStringLiteral("Презиме")), 3, 0);
    grid->addWidget(fPatientMiddleName, 3, 1, 1, 3);
    grid->addWidget(Label(group, "lblPatientLastName", QStringLiteral("Фамилия")), 4, 0);
    grid->addWidget(fPatientLastName, 4, 1, 1, 3);
    grid->addWidget(Label(group, "lblPatientCountry", QStringLiteral("Държава")), 5, 0);
    grid->addWidget(fPatientCountryCode, 5, 1);
    grid->addWidget(fPatientCountry, 5, 2, 1, 2);
    grid->addWidget(Label(group, "lblPatientArea", QStringLiteral("Област")), 6, 0);
    grid->addWidget(fPatientArea, 6, 1, 1, 3);
    grid->addWidget(Label(group, "lblPatientCity", QStringLiteral("Нас. място")), 7, 0);
    grid->addWidget(fPatientCity, 7, 1, 1, 3);
    grid->addWidget(Label(group, "lblPatientAddress", QStringLiteral("Адрес")), 8, 0);
    grid->addWidget(fPatientAddress, 8, 1, 1, 3);

    // A change of kind resets the identifier's length and hint. Leaving the identifier checks it
    // and looks up the patient. The country code is turned into a name while it is typed, and is
    // warned about when it is left.
    connect(fIDNType, &QComboBox::currentIndexChanged, this, &TRecipes::IdnTypeChanged);
    connect(fPatientIDN, &QLineEdit::editingFinished, this, &TRecipes::IdnLeft);
    connect(fPatientCountryCode, &QLineEdit::textChanged, this, &TRecipes::CountryCodeChanged);
    connect(fPatientCountryCode, &QLineEdit::editingFinished, this, &TRecipes::CountryCodeLeft);
}

void TRecipes::BuildLinePanel(QWidget* panel)
{
    auto* grid = new QGridLayout(panel);
    TightRows(grid);
    fMedicationCode = Field<TDataEdit>(panel, "fMedicationCode");
    fMedicationCode->setValidator(DigitsOnly(fMedicationCode));
    fDescription = Field<TDataEdit>(panel, "fDescription");
    UseBulgarianKeyboard(fDescription);
    // Starts empty; it is filled with the divisibility text when a medicine is recognised by its
    // code.
    fDivisibility = Label(panel, "fDivisibility", QString());
    fPharmaceuticalForm = Field<TDataEdit>(panel, "fPharmaceuticalForm");
    // Not typed: MedicationCodeChanged fills it from the chosen medicine.
    fPharmaceuticalForm->setReadOnly(true);
    fPharmaceuticalFormName = Field<QLineEdit>(panel, "fPharmaceuticalFormName");
    fPharmaceuticalFormName->setReadOnly(true);
    fDosageForm = Field<TDataEdit>(panel, "fDosageForm");
    fDosageForm->setValidator(DigitsOnly(fDosageForm));
    fDosageFormName = Field<QLineEdit>(panel, "fDosageFormName");
    fDosageFormName->setReadOnly(true);
    fPacksCount = Field<TDataEdit>(panel, "fPacksCount");
    fFrequencyOfUse = Field<TDataEdit>(panel, "fFrequencyOfUse");
    fSingleDose = Field<TDataEdit>(panel, "fSingleDose");
    fPeriod = Field<TDataEdit>(panel, "fPeriod");
    fPeriodUnit = Field<TDataCombo>(panel, "fPeriodUnit");
    fBoundsDuration = Field<TDataEdit>(panel, "fBoundsDuration");
    for (TDataEdit* digits : {fPacksCount, fFrequencyOfUse, fPeriod, fBoundsDuration})
        digits->setValidator(DigitsOnly(digits));
    // A dose is read as a number: half a tablet is a dose, so one decimal point or comma may be typed.
    fSingleDose->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*([.,][0-9]*)?")), fSingleDose));
    fNotes = Field<TDataEdit>(panel, "fNotes");
    UseBulgarianKeyboard(fNotes);
    fGenericReplacement = Field<TDataCheck>(panel, "fGenericReplacement");
    fGenericReplacement->setText(QStringLiteral("Генерично заместване"));

    grid->addWidget(Label(panel, "lblMedicationCode", QStringLiteral("Код(Номер)")), 0, 0);
    grid->addWidget(fMedicationCode, 0, 1);
    grid->addWidget(fDescription, 0, 2, 1, 3);
    grid->addWidget(fDivisibility, 0, 5);
    grid->addWidget(Label(panel, "lblPharmaceuticalForm", QStringLiteral("Лекарствена форма")), 1, 0);
    grid->addWidget(fPharmaceuticalForm, 1, 1);
    grid->addWidget(fPharmaceuticalFormName, 1, 2, 1, 4);
    grid->addWidget(Label(panel, "lblDosageForm", QStringLiteral("Форма на дозировка")), 2, 0);
    grid->addWidget(fDosageForm, 2, 1);
    grid->addWidget(fDosageFormName, 2, 2, 1, 4);
    grid->addWidget(Label(panel, "lblPacksCount", QStringLiteral("D.")), 3, 0);
    grid->addWidget(fPacksCount, 3, 1);
    grid->addWidget(Label(panel, "lblFrequencyOfUse", QStringLiteral("S.")), 3, 2);
    grid->addWidget(fFrequencyOfUse, 3, 3);
    grid->addWidget(Label(panel, "lblSingleDose", QStringLiteral("x")), 3, 4);
    grid->addWidget(fSingleDose, 3, 5);
    grid->addWidget(Label(panel, "lblPeriod", QStringLiteral("на")), 4, 0);
    grid->addWidget(fPeriod, 4, 1);
    grid->addWidget(fPeriodUnit, 4, 2);
    grid->addWidget(Label(panel, "lblBoundsDuration", QStringLiteral("Продължителност на изпълнение в дни")), 5, 0, 1,
                    2);
    grid->addWidget(fBoundsDuration, 5, 2);
    grid->addWidget(Label(panel, "lblNotes", QStringLiteral("Доп. указания за употреба")), 6, 0);
    grid->addWidget(fNotes, 6, 1, 1, 5);
    grid->addWidget(fGenericReplacement, 7, 1, 1, 3);

    // The code fills the product's data and the dosage form its name. A change in D., S. or x
    // rebuilds the description from the product's name.
    connect(fMedicationCode, &QLineEdit::textChanged, this, &TRecipes::MedicationCodeChanged);
    connect(fDosageForm, &QLineEdit::textChanged, this, &TRecipes::DosageFormChanged);
    for (TDataEdit* part : {fPacksCount, fFrequencyOfUse, fSingleDose})
        connect(part, &QLineEdit::textChanged, this, &TRecipes::RebuildDescription);
    connect(fBoundsDuration, &QLineEdit::textChanged, this, [this](const QString& text) {
        // A text that BoundsDurationText would alter is not corrected but dropped as a whole,
        // leaving the field empty.
        if (BoundsDurationText(text) != text)
            fBoundsDuration->clear();
    });
}

void TRecipes::BindFieldInfos()
{
    // Each field is told its index, its column name, whether it is required and the object name of
    // the label that belongs to it.
    const auto bind = [](IDataField* field, int index, const char* column, bool required, const char* linked) {
        TFieldInfo info;
        info.FieldIndex = index;
        info.FieldName = QString::fromLatin1(column);
        info.Visible = true;
        info.Required = required;
        info.Linked = QString::fromLatin1(linked);
        field->SetFieldInfo(info);
    };
    bind(fNRN, 2, "NRN", false, "lblNRN");
    bind(fNumber, 4, "NOMBER", true, "lblNumber");
    bind(fDate, 5, "ISSUE_DATE", true, "lblDate");
    bind(fAllocationsCount, 6, "REPEAT_COUNTER", false, "lblAllocationsCount");
    bind(fFinancingSource, 7, "FINANCING_SOURCE", true, "lblFinancingSource");
    bind(fSupplements, 8, "SUPPLEMENTS", false, "lblSupplements");
    bind(fComment, 9, "NOTE", false, "lblComment");
    bind(fIDNType, 10, "IDN_TYPE", true, "lblIDNType");
    bind(fPatientIDN, 11, "IDN", true, "lblPatientIDN");
    bind(fPatientFirstName, 12, "NAME", true, "lblPatientFirstName");
    bind(fPatientMiddleName, 13, "MIDDLE_NAME", false, "lblPatientMiddleName");
    bind(fPatientLastName, 14, "SURNAME", true, "lblPatientLastName");
    bind(fPatientBirthday, 15, "BIRTH_DATE", true, "lblPatientBirthday");
    bind(fPatientGender, 16, "GENDER", true, "lblPatientGender");
    bind(fPatientCountryCode, 17, "COUNTRY_CODE", true, "lblPatientCountry");
    bind(fPatientArea, 18, "AREA_CODE", false, "lblPatientArea");
    bind(fPatientCity, 19, "CITY", true, "lblPatientCity");
    bind(fPatientAddress, 20, "ADDRESS", false, "lblPatientAddress");

    // Header fields and line fields number their indexes separately. The description has no label
    // of its own and links to the code's, as the period unit links to the period's; the generic
    // check box links to none.
    bind(fMedicationCode, 2, "MEDICATION_CODE", true, "lblMedicationCode");
    bind(fDescription, 3, "MEDICATION_DESCRIPTION", true, "lblMedicationCode");
    bind(fPacksCount, 4, "PACKAGE_COUNT", true, "lblPacksCount");
    bind(fPharmaceuticalForm, 5, "PHARMACEUTICAL_FORM", false, "lblPharmaceuticalForm");
    bind(fDosageForm, 6, "DOSAGE_FORM", true, "lblDosageForm");
    bind(fFrequencyOfUse, 7, "FREQUENCY_OF_USE", true, "lblFrequencyOfUse");
    bind(fSingleDose, 8, "SINGLE_DOSE", true, "lblSingleDose");
    bind(fPeriod, 9, "PERIOD", false, "lblPeriod");
    bind(fPeriodUnit, 10, "PERIOD_UNIT", false, "lblPeriod");
    bind(fNotes, 11, "NOTES", false, "lblNotes");
    bind(fBoundsDuration, 12, "BOUNDS_DURATION", false, "lblBoundsDuration");
    bind(fGenericReplacement, 14, "GENERIC_REPLACEMENT", false, "");
}

void TRecipes::PresetFinancing()
{
    // Only entries whose data is a TBaseInfo take part; PresetFinancingSource picks one of their
    // IDs, which becomes the combo's value.
    std::vector<std::pair<int, QString>> entries;
    for (int i = 0; i < fFinancingSource->count(); ++i) {
        const QVariant data = fFinancingSource->itemData(i);
        if (data.canConvert<TBaseInfo>())
            entries.emplace_back(int(data.value<TBaseInfo>().ID), fFinancingSource->itemText(i));
    }
    fFinancingSource->SetValue(PresetFinancingSource(entries));
}

void TRecipes::HoldFieldsToColumns()
{
    // Every text field takes no more than its column stores (the database's own lengths, not copied numbers).
    const QHash<QString, int> header = TextColumnLengths(QStringLiteral("WHITE_RECIPES"));
    ::HoldFieldsToColumns(fHeaderGroup, header);
    ::HoldFieldsToColumns(fPatientGroup, header);
    ::HoldFieldsToColumns(fLinePanel, TextColumnLengths(QStringLiteral("WHITE_RECIPES_ITEMS")));
    // When WHITE_RECIPES reports no length for IDN, the earlier value of fIdnColumnLength stays;
    // IdnTypeChanged falls back to it for kinds without their own maximum.
    fIdnColumnLength = header.value(QStringLiteral("IDN"), fIdnColumnLength);
}

namespace {

// The pharmaceutical forms (CL010) are no start-up list: fetched when missing, then looked up.
QString PharmaceuticalFormName(int code)
{
    QString error;
    // A failed fetch is not reported here: the error text is dropped, and the look-up answers from
    // whatever is already stored.
    EnsureCodeLists(QStringLiteral("CL010"), UserExchangeContext(), error);
    return ReadNomenclatureAttr(QStringLiteral("CL010"), code);
}

} // namespace

void TRecipes::LoadLists()
{
    // Fixed period units with IDs 1 (day), 2 (week) and 3 (month). NewLine starts a line with one
    // day.
    fPeriodUnit->AddEntry(QStringLiteral("ден"), TBaseInfo{1, QStringLiteral("1"), {}});
    fPeriodUnit->AddEntry(QStringLiteral("седмица"), TBaseInfo{2, QStringLiteral("2"), {}});
    fPeriodUnit->AddEntry(QStringLiteral("Месец"), TBaseInfo{3, QStringLiteral("3"), {}});
    const struct
    {
        TDataCombo* combo;
        const char* list;
        bool byKey;
    } lists[] = {{fIDNType, "CL004", true},
                 {fPatientGender, "CL001", true},
                 {fFinancingSource, "CL069", true},
                 {fPatientArea, "CL041", false}};
    // The lists of the combos are fetched when missing: a look-up never is.
    QString error;
    // One fetch for all four lists; its error is dropped, and each combo is filled from what is
    // stored locally.
    EnsureCodeLists(QStringLiteral("CL004,CL001,CL069,CL041"), UserExchangeContext(fSession), error);
    for (const auto& l : lists) {
        QList<TListLine> lines;
        // The byKey flag goes to LoadNomenclature as it stands; the area list alone is loaded with
        // it off.
        LoadNomenclature(lines, QString::fromLatin1(l.list), l.byKey);
        FillCombo(l.combo, lines);
    }
}

// --- opening ------------------------------------------------------------------------------------------------

TRecipes* TRecipes::Create(TUserSession& session, int id, bool enableEditing, QWidget* parent)
{
    // Held by a unique_ptr until returned, so an error raised while loading, for example by
    // LoadRecipe, deletes the half-built window.
    std::unique_ptr<TRecipes> window(new TRecipes(session, parent));
    // The sign of the id is dropped, so a negative id opens the same prescription as its positive
    // value.
    window->SetRecipeId(std::abs(id));
    window->SetEnableEditing(enableEditing);
    // Taken after the fields are filled and editing is set, so the snapshot equals what the user
    // first sees, and an unchanged window closes without a question.
    window->KeepOpenedState();
    window->FocusFirstField();
    return window.release();
}

TRecipes* TRecipes::CreateDS(TUserSession& session, const TAddRecipeParams& params, bool enableEditing, QWidget* parent)
{
    std::unique_ptr<TRecipes> window(new TRecipes(session, parent));
    // Id 0 clears the patient fields and presets a new prescription: number, date, the EGN kind
    // and country BG. The patient data that follows overwrites those presets.
    window->SetRecipeId(0);
    // A patient the database knows keeps the stored data; a new one comes from the request. The identifier is
    // filled in either way, so that the main window can select the patient by it.
    const std::optional<TRecipePatient> stored = params.idn.isEmpty() ? std::nullopt : FindPatientByIdn(params.idn);
    if (stored)
        window->ShowPatient(*stored);
    else
        window->FillFromRequest(params);
    window->SetEnableEditing(enableEditing);
    window->KeepOpenedState();
    window->FocusFirstField();
    return window.release();
}

namespace {

bool RunWindow(TRecipes* window, QString& usedIdn)
{
    // Takes ownership of the window, and delete-on-close is turned off, so the unique_ptr is the
    // only thing that deletes it, whatever exec answers.
    std::unique_ptr<TRecipes> owned(window);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    const bool saved = window->exec() == QDialog::Accepted;
    // usedIdn is written only for a saved prescription; after a cancel it keeps what the caller
    // passed in.
    if (saved)
        usedIdn = window->PatientIdn();
    return saved;
}

} // namespace

// A database error while the window opens goes to the error handler; the editor then does not open.
bool TRecipes::Run(TUserSession& session, int id, QString& usedIdn, bool enableEditing, QWidget* parent)
{
    bool saved = false;
    // An error raised while creating or running the window leaves saved false.
    RunGuarded(parent, [&] { saved = RunWindow(Create(session, id, enableEditing, parent), usedIdn); });
    return saved;
}

bool TRecipes::RunDS(TUserSession& session, const TAddRecipeParams& params, QString& usedIdn, bool enableEditing,
                     QWidget* parent)
{
    bool saved = false;
    RunGuarded(parent, [&] { saved = RunWindow(CreateDS(session, params, enableEditing, parent), usedIdn); });
    return saved;
}

QString TRecipes::PatientIdn() const
{
    return fPatientIDN->text();
}

void TRecipes::KeepOpenedState()
{
    // The header as read from the fields now, including values ReadHeader derives, so it is
    // compared like for like with later reads.
    fOpenedHeader = ReadHeader();
    fOpenedItems = fRecipeItems;
}

bool TRecipes::HasUnsavedChanges() const
{
    // A window that cannot edit never has changes, so it closes without asking.
    if (!fEnableEditing)
        return false;
    // A line panel opened for a new line and left empty holds nothing yet.
    const bool lineInProgress =
        fModeState == ms_Edit || (fModeState == ms_Insert && !fMedicationCode->text().trimmed().isEmpty());
    return lineInProgress || RecipeChanged(fOpenedHeader, fOpenedItems, ReadHeader(), fRecipeItems);
}

bool TRecipes::MayDiscard()
{
    // Only a Yes discards; any other answer keeps the window open.
    return !HasUnsavedChanges() || TMessageBox::Question(this, kDiscardChangesQuestion) == QMessageBox::Yes;
}

void TRecipes::CloseAsked()
{
    if (MayDiscard())
        reject();
}

void TRecipes::keyPressEvent(QKeyEvent* event)
{
    // Esc goes through the same question as the close button, instead of letting QDialog reject at
    // once.
    if (event->matches(QKeySequence::Cancel)) {
        CloseAsked();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TRecipes::closeEvent(QCloseEvent* event)
{
    // A close from the title bar asks the same question; ignoring the event keeps the window open.
    if (!MayDiscard()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TRecipes::SetRecipeId(int id)
{
    // Set first, because IdnTypeChanged, which runs when ShowPatient sets the kind, reads it to
    // decide whether to force the country code.
    fRecipteRecordID = id;
    // Only the patient group is cleared here; header fields are overwritten by ShowHeader or
    // PresetNew. Label colours are reset to the default palette.
    for (QWidget* w : fPatientGroup->findChildren<QWidget*>()) {
        if (auto* edit = qobject_cast<QLineEdit*>(w))
            edit->clear();
        else if (auto* combo = qobject_cast<QComboBox*>(w))
            combo->setCurrentIndex(-1);
        else if (auto* check = qobject_cast<QCheckBox*>(w))
            check->setChecked(false);
    }
    for (QLabel* label : fPatientGroup->findChildren<QLabel*>())
        label->setPalette(QPalette());

    // When no row has that id, the fields stay cleared and the list is rebuilt from the lines
    // already in memory.
    if (id > 0) {
        const std::optional<TLoadedRecipe> recipe = LoadRecipe(id);
        if (recipe) {
            ShowHeader(recipe->Header);
            fRecipeItems = recipe->Items;
        }
        // Index 0 selects the first shown line, if there is one.
        RefreshList(0);
    } else
        PresetNew();
}

void TRecipes::PresetNew()
{
    // Only a proposal; the session's counter moves on only after a successful save.
    fNumber->setText(QString::number(fSession.NextRecipeNumber()));
    fAllocationsCount->setText(QStringLiteral("1"));
    fDate->setText(FormatReadableDateTime(QDate::currentDate()));
    // Setting the kind also runs IdnTypeChanged, which sets the identifier's length and hint and,
    // for a new prescription, the country BG.
    fIDNType->SetValue(kIdnEgn);
    fPatientCountryCode->setText(QStringLiteral("BG"));
}

void TRecipes::ShowHeader(const TRecipeHeader& h)
{
    fNRN->setText(h.NRN);
    // The status is shown as its CL002 name, in the colour StatusColor gives it, against the
    // default palette.
    fStatus->setText(ReadNomenclatureAttr(QStringLiteral("CL002"), h.Status));
    QPalette palette = fStatus->palette();
    palette.setColor(QPalette::Text, StatusQColor(StatusColor(h.Status), QPalette()));
    fStatus->setPalette(palette);
    fNumber->setText(QString::number(h.Number));
    fDate->setText(h.IssueDate);
    fAllocationsCount->setText(QString::number(h.RepeatCounter));
    fFinancingSource->SetValue(h.FinancingSource);
    fSupplements->setPlainText(h.Supplements);
    fComment->setText(h.Note);
    ShowPatient(h.Patient);
}

void TRecipes::ShowPatient(const TRecipePatient& p)
{
    // The kind is set first: its change sets the identifier's maximum length, which the check
    // below may then widen.
    fIDNType->SetValue(p.IdnType);
    // setText cuts to the field's maximum length: a stored identifier longer than its kind allows is shown
    // whole, so that saving does not shorten it unseen.
    if (p.Idn.size() > fPatientIDN->maxLength())
        fPatientIDN->setMaxLength(int(p.Idn.size()));
    fPatientIDN->setText(p.Idn);
    fPatientFirstName->setText(p.Name);
    fPatientMiddleName->setText(p.MiddleName);
    fPatientLastName->setText(p.Surname);
    fPatientBirthday->setText(p.BirthDate);
    fPatientGender->SetValue(p.Gender);
    fPatientCountryCode->setText(p.CountryCode);
    // The area is chosen by its system code, not by its entry index.
    fPatientArea->SetSysCode(p.AreaCode);
    fPatientCity->setText(p.City);
    fPatientAddress->setText(p.Address);
}

void TRecipes::FillFromRequest(const TAddRecipeParams& params)
{
    TRecipePatient p;
    p.IdnType = params.idnType;
    p.Idn = params.idn;
    p.Name = params.name;
    p.MiddleName = params.middleName;
    p.Surname = params.surname;
    // Another program may send the date as year-month-day; the field shows it as the user types it.
    const std::optional<QDate> birth = ReadDateText(params.birthDate);
    // A date that does not read is kept as sent, so the user sees it and the save check reports
    // it.
    p.BirthDate = birth ? FormatReadableDateTime(*birth) : params.birthDate;
    p.Gender = params.gender;
    p.CountryCode = params.countryCode;
    p.AreaCode = params.area;
    p.City = params.city;
    p.Address = params.address;
    ShowPatient(p);
}

void TRecipes::SetEnableEditing(bool enable)
{
    fEnableEditing = enable;
    // Disabling the tabs covers both the list and the line panel; the toolbar sits outside them,
    // which is why UpdateActions also checks fEnableEditing.
    fTabs->setEnabled(enable);
    fSaveButton->setEnabled(enable);
    fIssuedLine->setVisible(!enable);
    UpdateActions();
    UpdateMedicinesNotice();
}

void TRecipes::UpdateMedicinesNotice()
{
    // The notice appears only while editing is on and HasActiveMedicines answers false.
    fMedicinesNotice->setVisible(fEnableEditing && !HasActiveMedicines());
}

// --- modes and lines ----------------------------------------------------------------------------------------

void TRecipes::SetModeState(TModeState mode)
{
    fModeState = mode;
    // Every action is disabled first, then UpdateActions enables those the mode and the selection
    // allow.
    fActions->DisableAll();
    const TModeView view = ModeView(mode, SelectedItemIndex() >= 0);
    fTabs->setTabVisible(0, view.ListTabShown);
    fTabs->setTabVisible(1, view.PanelTabShown);
    // The panel tab becomes current whenever it is shown, and the list otherwise.
    fTabs->setCurrentIndex(view.PanelTabShown ? 1 : 0);
    if (view.PanelTabShown)
        fTabs->setTabText(1, PanelCaption(mode));
    fSaveButton->setVisible(view.SaveButtonVisible);
    fCloseButton->setEnabled(view.CloseButtonEnabled);
    // Both groups follow the mode's GroupsEnabled, so the header and patient can be locked while a
    // line is open.
    fHeaderGroup->setEnabled(view.GroupsEnabled);
    fPatientGroup->setEnabled(view.GroupsEnabled);
    fSearch->setVisible(view.SearchVisible);
    UpdateActions();
}

void TRecipes::UpdateActions()
{
    // Print preview depends only on the mode, while the other actions also need editing to be
    // allowed.
    const TModeView view = ModeView(fModeState, SelectedItemIndex() >= 0);
    // The toolbar sits outside the disabled tabs: a prescription that cannot be edited offers no line actions.
    fActions->act_New->setEnabled(view.New && fEnableEditing);
    fActions->act_Edit->setEnabled(view.Edit && fEnableEditing);
    fActions->act_Delete->setEnabled(view.Delete && fEnableEditing);
    fActions->act_Save->setEnabled(view.Save && fEnableEditing);
    fActions->act_Cancel->setEnabled(view.Cancel && fEnableEditing);
    fActions->act_PrintPreview->setEnabled(view.PrintPreview);
}

void TRecipes::RefreshList(int selectIndex)
{
    // Deleted lines get no row. Here, shown counts only rows that exist, so selectIndex is a row
    // position. For example, lines [A, B deleted, C] with selectIndex 1 select C, whose row holds
    // Index 2.
    fItemsList->SetBuildTree([this, selectIndex](TNodeTreeView& tree) {
        tree.ClearNodes();
        TNodeTree* select = nullptr;
        int shown = 0;
        for (std::size_t i = 0; i < fRecipeItems.size(); ++i) {
            const TRecipeItem& item = fRecipeItems[i];
            if (item.Deleted())
                continue;
            TNodeTree* node =
                tree.AddNode(nullptr, QString::number(item.MedicationCode), TNodeData::Of(TItemRow{i, item}));
            if (shown++ == selectIndex)
                select = node;
        }
        tree.SetDataSize(int(sizeof(TItemRow)));
        tree.LoadFilters();
        if (select)
            tree.SelectNode(select);
    });
    fItemsList->SetSql(QString());
    UpdateActions();
}

int TRecipes::SelectedItemIndex() const
{
    // Answers -1 when there is no list yet or nothing is selected.
    const TNodeTree* node = fItemsList ? fItemsList->SelectedNode() : nullptr;
    if (!node)
        return -1;
    const auto* row = node->Data().As<TItemRow>();
    // The answer is an index into fRecipeItems, not a row position.
    return row ? int(row->Index) : -1;
}

bool TRecipes::SelectShownLine(int index)
{
    const std::vector<TNodeTree*> nodes = fItemsList->ShownNodes();
    // The index counts the nodes shown now, so rows hidden by a search filter are not counted.
    if (index < 0 || index >= int(nodes.size()))
        return false;
    fItemsList->SelectNode(nodes[std::size_t(index)]);
    UpdateActions();
    return true;
}

void TRecipes::SearchLines()
{
    // The node names are the medication codes RefreshList gives them.
    fItemsList->FilterNodeByName(fSearch->text());
    UpdateActions();
}

void TRecipes::ClearLinePanel()
{
    // Without a product, RebuildDescription does nothing until a new medicine is recognised.
    fMedicine.reset();
    // Blocked so that clearing the code does not run MedicationCodeChanged and its database read.
    const QSignalBlocker block(fMedicationCode);
    for (TDataEdit* edit : fLinePanel->findChildren<TDataEdit*>())
        edit->Clean();
    fPharmaceuticalFormName->clear();
    fDosageFormName->clear();
    fGenericReplacement->setChecked(false);
    fDivisibility->clear();
    for (QLabel* label : fLinePanel->findChildren<QLabel*>())
        label->setPalette(QPalette());
}

void TRecipes::NewLine()
{
    // Checked here as well, because keyboard paths such as StartMedicineLine call this directly.
    if (!fActions->act_New->isEnabled())
        return;
    ClearLinePanel();
    // A new line starts with a period of one day.
    fPeriod->setText(QStringLiteral("1"));
    fPeriodUnit->SetValue(1);
    SetModeState(NextMode(fModeState, TLineAction::New, SelectedItemIndex() >= 0));
    fMedicationCode->setFocus();
}

void TRecipes::EditLine()
{
    const int index = SelectedItemIndex();
    // Without a selected line there is nothing to fill the panel from, so nothing happens.
    if (!fActions->act_Edit->isEnabled() || index < 0)
        return;
    ClearLinePanel();
    FillLinePanel(fRecipeItems[std::size_t(index)]);
    SetModeState(NextMode(fModeState, TLineAction::Edit, true));
    fMedicationCode->setFocus();
}

void TRecipes::FillLinePanel(const TRecipeItem& item)
{
    // While loading, MedicationCodeChanged does not replace the dosage form with the product's
    // default, and RebuildDescription does not overwrite the stored description.
    fLoading = true;
    // The code goes first. Its change handler fills the pharmaceutical form from the product, and
    // the lines below then put back the stored values.
    fMedicationCode->setText(QString::number(item.MedicationCode));
    fDescription->setText(item.Description);
    fPharmaceuticalForm->setText(QString::number(item.PharmaceuticalForm));
    fPharmaceuticalFormName->setText(PharmaceuticalFormName(item.PharmaceuticalForm));
    fDosageForm->setText(QString::number(item.DosageForm));
    fPacksCount->setText(QString::number(item.PacksCount));
    fFrequencyOfUse->setText(QString::number(item.FrequencyOfUse));
    fSingleDose->setText(DoseText(item.SingleDose));
    fNotes->setText(item.Notes);
    fPeriod->setText(QString::number(item.Period));
    fPeriodUnit->SetValue(item.PeriodUnit);
    // A duration of 0 or less is shown as an empty field.
    fBoundsDuration->setText(item.BoundsDuration > 0 ? QString::number(item.BoundsDuration) : QString());
    fGenericReplacement->setChecked(item.GenericReplacement);
    fLoading = false;
}

void TRecipes::WriteLinePanel(TRecipeItem& item) const
{
    // SaveLine has already refused texts that do not read as numbers, so the fallback here applies
    // only to empty optional fields.
    item.MedicationCode = WholeNumberOr(fMedicationCode->text());
    item.Description = fDescription->text();
    item.PacksCount = WholeNumberOr(fPacksCount->text());
    item.PharmaceuticalForm = WholeNumberOr(fPharmaceuticalForm->text());
    item.DosageForm = WholeNumberOr(fDosageForm->text());
    item.FrequencyOfUse = WholeNumberOr(fFrequencyOfUse->text());
    item.SingleDose = ReadDose(fSingleDose->text()).value_or(0);
    item.Period = WholeNumberOr(fPeriod->text());
    // An unset period unit has no value above 0 and is stored as 0.
    item.PeriodUnit = std::max(fPeriodUnit->Value(), 0);
    item.BoundsDuration = WholeNumberOr(fBoundsDuration->text());
    item.Notes = fNotes->text();
    item.GenericReplacement = fGenericReplacement->isChecked();
}

void TRecipes::SaveLine()
{
    if (!fActions->act_Save->isEnabled())
        return;
    // Required fields are checked before the numbers are.
    if (!CheckRequiredFields(fLinePanel))
        return;
    // Numbers that cannot be read would be stored as 0 without a word: say so instead.
    QString problem;
    // Code below 1 covers an empty code, an unreadable one and 0 alike.
    if (WholeNumberOr(fMedicationCode->text()) < 1)
        problem = QStringLiteral("Кодът на лекарството трябва да е число, по-голямо от 0.");
    else if (!ReadDose(fSingleDose->text()))
        problem = QStringLiteral("Единичната доза „x“ трябва да е число (напр. 1 или 0,5).");
    if (problem.isEmpty()) {
        // These fields may be empty, but any text in them must read as a whole number. The loop
        // does not stop, so when several fail, the message names the last of them in this order.
        for (const auto& [field, caption] : {std::pair{fPacksCount, "D."}, std::pair{fFrequencyOfUse, "S."},
                                             std::pair{fDosageForm, "Форма на дозировка"}, std::pair{fPeriod, "на"},
                                             std::pair{fBoundsDuration, "Продължителност на изпълнение в дни"}}) {
            if (!field->text().trimmed().isEmpty() && !ReadWholeNumber(field->text()))
                problem = QStringLiteral("Полето „%1“ трябва да е цяло число.").arg(QString::fromUtf8(caption));
        }
    }
    if (!problem.isEmpty()) {
        TMessageBox::Warning(this, problem);
        return;
    }

    // Finds the row to select after the rebuild. An edit selects its line's row: with [A, B
    // deleted, C], editing C at index 2 gives row 1. An insert selects the last row: adding D
    // gives three shown rows and row 2.
    int shownIndex = 0;
    if (fModeState == ms_Edit) {
        const int index = SelectedItemIndex();
        // With no selected line, an edit writes nothing.
        if (index >= 0)
            WriteLinePanel(fRecipeItems[std::size_t(index)]);
        for (int i = 0; i < index; ++i)
            shownIndex += fRecipeItems[std::size_t(i)].Deleted() ? 0 : 1;
    } else {
        // A new line keeps ID 0 and RowStatus 0: not stored, not loaded.
        TRecipeItem item;
        WriteLinePanel(item);
        fRecipeItems.push_back(item);
        for (const TRecipeItem& i : fRecipeItems)
            shownIndex += i.Deleted() ? 0 : 1;
        --shownIndex;
    }
    RefreshList(shownIndex);
    SetModeState(NextMode(fModeState, TLineAction::Save, true));
    fItemsList->setFocus();
}

void TRecipes::DeleteLine()
{
    const int index = SelectedItemIndex();
    if (!fActions->act_Delete->isEnabled() || index < 0)
        return;
    if (TMessageBox::Question(this, kDeleteQuestion) != QMessageBox::Yes)
        return;
    // Marked rather than erased, so the indexes the remaining rows hold stay valid. What happens
    // to the line in the database is decided when the prescription is saved.
    fRecipeItems[std::size_t(index)].RowStatus |= kRowDeleted;
    // The list returns to its first shown line after a deletion.
    RefreshList(0);
    SetModeState(NextMode(fModeState, TLineAction::Delete, true));
}

void TRecipes::CancelLine()
{
    if (!fActions->act_Cancel->isEnabled())
        return;
    // The line panel's contents are not written back anywhere; only the mode changes.
    SetModeState(NextMode(fModeState, TLineAction::Cancel, SelectedItemIndex() >= 0));
    fItemsList->setFocus();
}

// --- patient ------------------------------------------------------------------------------------------------

void TRecipes::IdnTypeChanged()
{
    const int kind = fIDNType->Value();
    // Only a new prescription gets BG forced for an EGN; a stored one keeps its country.
    if (fRecipteRecordID == 0 && kind == kIdnEgn)
        fPatientCountryCode->setText(QStringLiteral("BG"));
    const TIdnFieldRules rules = IdnFieldRules(kind);
    // A kind without its own maximum length, that is with 0 or less, gets the column's length.
    fPatientIDN->setMaxLength(rules.MaxLength > 0 ? rules.MaxLength : fIdnColumnLength);
    fPatientIDN->setPlaceholderText(rules.Hint);
    fPatientIDN->setToolTip(rules.Hint);
}

void TRecipes::IdnLeft()
{
    const QString idn = fPatientIDN->text();
    // The kind and the identifier together are the key, so the same pair is checked once: Enter
    // after leaving the field, or a second editingFinished, returns here.
    const QString checked = QString::number(fIDNType->Value()) + u'|' + idn;
    if (idn.isEmpty() || checked == fCheckedIdn)
        return;
    fCheckedIdn = checked;
    const TIdnCheck check = CheckIdn(fIDNType->Value(), idn);
    // A failed check still counts as checked, so the warning is not repeated for the same pair.
    if (!check.Valid) {
        // The check only informs: the value stays and the focus is not held.
        TMessageBox::Warning(this, check.Message);
        return;
    }
    // Birth date and gender are filled only when the check derives a date from the identifier.
    if (!check.BirthDate.isEmpty()) {
        fPatientBirthday->setText(check.BirthDate);
        fPatientGender->SetValue(check.Gender);
    }
    // A database error in the look-up goes to the error handler and does not reach the caller.
    RunGuarded(this, [this, &idn] { LookUpPatient(idn); });
}

void TRecipes::LookUpPatient(const QString& idn)
{
    if (idn.isEmpty())
        return;
    // A stored patient replaces every patient field, including any just derived from the
    // identifier.
    if (const std::optional<TRecipePatient> found = FindPatientByIdn(idn))
        ShowPatient(*found);
}

void TRecipes::CountryCodeChanged()
{
    const QString code = fPatientCountryCode->text();
    // Only a two-character code is looked up; any other length clears the country name.
    if (code.size() != 2) {
        fPatientCountry->clear();
        return;
    }
    const TCountryInfo country = ReadCountryInfo(code);
    if (!country.key.isEmpty()) {
        // A stored key that differs from the typed text replaces it. The nested textChanged then
        // finds the two equal and stops.
        if (country.key != code)
            fPatientCountryCode->setText(country.key);
        fPatientCountry->setText(country.name);
    }
}

void TRecipes::CountryCodeLeft()
{
    // Only a warning: the text stays and the focus moves on.
    if (!IsCountryCodeLengthOk(fPatientCountryCode->text()))
        TMessageBox::Warning(this, kWrongCodeMessage);
}

void TRecipes::PickCountry()
{
    const TCountryInfo country = TCountriesView::OpenView(fPatientCountryCode->text(), this);
    // An empty key means the picker was closed without a choice.
    if (country.key.isEmpty())
        return;
    fPatientCountryCode->setText(country.key);
    fPatientCountry->setText(country.name);
}

void TRecipes::PickCity()
{
    // The place picker is filtered by the region's name as the area combo shows it.
    const QString filter = QStringLiteral("обл. ") + fPatientArea->currentText();
    const TEkatteShortInfo place = TEkatteView::OpenView(fPatientCity->text(), filter, this);
    if (!place.fName.isEmpty())
        fPatientCity->setText(place.PopulatePlace);
}

void TRecipes::PickSupplement()
{
    const TMedicineListInfo product = OpenMedicineList(this, true, kOnlySupplements, fSession.User().ID);
    // Nothing chosen: the memo stays as it was. A choice is appended as a new line, "ID - name".
    if (product.ID <= 0)
        return;
    fSupplements->appendPlainText(QString::number(product.ID) + QStringLiteral(" - ") + product.Name);
}

void TRecipes::PickDateInto(QLineEdit* field)
{
    // A text that is not a date opens the calendar on today.
    QDate date = ReadDateText(field->text()).value_or(QDate::currentDate());
    if (PickDate(this, date))
        field->setText(FormatReadableDateTime(date));
}

// --- the line panel's product -------------------------------------------------------------------------------

void TRecipes::PickMedicine()
{
    const TMedicineListInfo product = OpenMedicineList(this, true, kNotAnyMedicine, fSession.User().ID);
    // Setting the code runs MedicationCodeChanged, which fills the form, dosage form, divisibility
    // and description.
    if (product.ID > 0)
        fMedicationCode->setText(QString::number(product.ID));
}

void TRecipes::PickDosageForm()
{
    // The dosage forms are offered for the current code, so without one there is nothing to pick
    // from.
    if (fMedicationCode->text().isEmpty())
        return;
    const TDosageFormStruct form = TDosageForm::OpenView(fMedicationCode->text(), fDosageForm->text(), this);
    // A picker closed without a choice keeps the dosage form that was there.
    if (form.ID > 0) {
        fDosageForm->setText(QString::number(form.ID));
        fDosageFormName->setText(form.Name);
    }
}

void TRecipes::ClearMedicine()
{
    fMedicine.reset();
    fPharmaceuticalForm->clear();
    fPharmaceuticalFormName->clear();
    fDosageForm->clear();
    fDosageFormName->clear();
    fDescription->clear();
    fDivisibility->clear();
}

void TRecipes::MedicationCodeChanged()
{
    const int code = WholeNumberOr(fMedicationCode->text());
    // A code that is empty, unreadable or 0 clears every value taken from a product.
    if (code < 1) {
        ClearMedicine();
        return;
    }
    TMedicineListInfo product;
    // If the read raises, product stays default-constructed and is treated like an unknown code.
    RunGuarded(this, [&product, code] { product = ReadMedicineInfo(code); });
    if (product.ID < 1) {
        ClearMedicine();
        return;
    }
    fMedicine = product;
    fPharmaceuticalForm->setText(QString::number(product.FormID));
    fPharmaceuticalFormName->setText(PharmaceuticalFormName(product.FormID));
    // Kept while loading a stored line; otherwise the product's default dosage form is used only
    // when it has one.
    if (!fLoading && product.DefaultDosageFormID > 0)
        fDosageForm->setText(QString::number(product.DefaultDosageFormID));
    fDivisibility->setText(DivisibilityText(product.Divisible));
    RebuildDescription();
}

void TRecipes::DosageFormChanged()
{
    const int form = WholeNumberOr(fDosageForm->text());
    // The dosage form's name is read from CL035; no form, or 0, clears the name.
    fDosageFormName->setText(form > 0 ? ReadNomenclatureAttr(QStringLiteral("CL035"), form) : QString());
}

void TRecipes::RebuildDescription()
{
    // Without a recognised product, the description stays as typed.
    if (fLoading || !fMedicine || fMedicine->ID <= 0)
        return;
    fDescription->setText(
        BuildDescription(fMedicine->Name, fPacksCount->text(), fFrequencyOfUse->text(), fSingleDose->text()));
}

// --- saving -------------------------------------------------------------------------------------------------

TRecipeHeader TRecipes::ReadHeader() const
{
    TRecipeHeader h;
    h.ID = fRecipteRecordID;
    h.NRN = fNRN->text();
    // A number field that does not read takes the session's next proposed number.
    h.Number = WholeNumberOr(fNumber->text(), fSession.NextRecipeNumber());
    h.IssueDate = fDate->text();
    h.RepeatCounter = WholeNumberOr(fAllocationsCount->text());
    h.FinancingSource = fFinancingSource->Value();
    h.Supplements = fSupplements->toPlainText();
    h.Note = fComment->text();
    TRecipePatient& p = h.Patient;
    p.IdnType = fIDNType->Value();
    p.Idn = fPatientIDN->text();
    p.Name = fPatientFirstName->text();
    p.MiddleName = fPatientMiddleName->text();
    p.Surname = fPatientLastName->text();
    p.BirthDate = fPatientBirthday->text();
    p.Gender = fPatientGender->Value();
    p.CountryCode = fPatientCountryCode->text();
    p.AreaCode = fPatientArea->SysCode();
    p.City = fPatientCity->text();
    p.Address = fPatientAddress->text();
    // The prescription is always saved under the user of the session, whoever created it.
    h.DoctorId = fSession.User().ID;
    return h;
}

bool TRecipes::SaveRecipeAndClose()
{
    // Only in view mode: a line still open must first be saved or cancelled, which
    // SaveWithKeyboard does.
    if (!fEnableEditing || !fSaveButton->isEnabled() || fModeState != ms_View)
        return false;
    if (!CheckRequiredFields(fHeaderGroup) || !CheckRequiredFields(fPatientGroup))
        return false;

    const TRecipeHeader header = ReadHeader();
    // A date that is typed wrong would be stored as no date at all; a code longer than the column would fail
    // only in the database. Both are said here and nothing is written.
    QString problem = CheckDateText(QStringLiteral("Дата на издаване"), header.IssueDate);
    if (problem.isEmpty())
        problem = CheckDateText(QStringLiteral("Дата на раждане"), header.Patient.BirthDate);
    if (problem.isEmpty() && !IsCountryCodeLengthOk(header.Patient.CountryCode))
        problem = kWrongCodeMessage;
    if (problem.isEmpty())
        problem = CheckRecipeTexts(header, fRecipeItems);
    if (!problem.isEmpty()) {
        TMessageBox::Warning(this, problem);
        return false;
    }

    // Works on a copy, so ReadHeader's values are kept apart from what SaveRecipe writes back on
    // commit. The lines are passed directly, since SaveRecipe leaves them unchanged when it fails.
    TRecipeHeader saved = header;
    bool stored = false;
    // Stops when the save raised, as RunGuarded then answers false, and also when SaveRecipe
    // answers false because nothing was written.
    if (!RunGuarded(this, [this, &saved, &stored] { stored = SaveRecipe(saved, fRecipeItems); }) || !stored)
        return false;
    fRecipteRecordID = saved.ID;
    // The prescription is stored; an error now only loses the number the next one proposes.
    RunGuarded(this, [this] { fSession.AdvanceRecipeNumber(); });
    // Accepting ends exec with Accepted, and RunWindow then hands out the patient's identifier.
    accept();
    return true;
}

// --- keys and mouse -----------------------------------------------------------------------------------------

bool TRecipes::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // A key the area combo refuses is swallowed, so it neither reaches the combo nor moves the
        // focus.
        if (watched == fPatientArea && !IsAreaKey(*key))
            return true;
        // The keypad flag is dropped, so Enter on the number pad counts as plain Enter.
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // The supplements are lines of text: Enter starts a new one there.
        if (enter && watched != fSearch && watched != fSupplements && modifiers == Qt::NoModifier) {
            if (watched == fPatientIDN)
                EnterOnIdentifier();
            else if (watched == fMedicationCode && fMedicationCode->text().trimmed().isEmpty())
                PickMedicineAndGoOn();
            else if (watched == fSingleDose)
                EnterOnDose();
            else
                focusNextChild();
            return true;
        }
        // F12 is consumed only by a field that has a picker; on any other field it passes on.
        if (key->key() == Qt::Key_F12 && modifiers == Qt::NoModifier && OpenPickerOf(watched, true))
            return true;
    } else if (event->type() == QEvent::MouseButtonRelease) {
        // A single click on a date field opens the calendar. The event is not consumed, so the
        // field still receives the release.
        if (watched == fDate || watched == fPatientBirthday) {
            if (static_cast<QWidget*>(watched)->isEnabled())
                PickDateInto(static_cast<QLineEdit*>(watched));
            return false;
        }
    } else if (event->type() == QEvent::MouseButtonDblClick) {
        // Date fields are left out because each click's release has already opened the calendar; a
        // double-click would open it again.
        if (watched != fDate && watched != fPatientBirthday && OpenPickerOf(watched, false))
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

bool TRecipes::OpenPickerOf(QObject* field, bool byKeyboard)
{
    // The country and dosage-form name fields open the same picker as their code. The medicine
    // code picks and moves on when reached by F12, but only picks on a double-click.
    if (field == fPatientCountryCode || field == fPatientCountry)
        PickCountry();
    else if (field == fPatientCity)
        PickCity();
    else if (field == fSupplements || field == fSupplements->viewport())
        PickSupplement();
    else if (field == fMedicationCode && byKeyboard)
        PickMedicineAndGoOn();
    else if (field == fMedicationCode)
        PickMedicine();
    else if (field == fDosageForm || field == fDosageFormName)
        PickDosageForm();
    else if (field == fDate || field == fPatientBirthday)
        PickDateInto(static_cast<QLineEdit*>(field));
    else
        return false;
    return true;
}

// --- the keyboard -------------------------------------------------------------------------------------------

void TRecipes::SetUpKeyboard()
{
    // Shown, not typed into: the keyboard passes them by (a click still selects their text). The tabs follow the
    // line panel's mode by themselves; their bar is no stop either.
    for (QWidget* shown : std::initializer_list<QWidget*>{fNRN, fStatus, fPatientCountry, fPharmaceuticalForm,
                                                          fPharmaceuticalFormName, fDosageFormName})
        shown->setFocusPolicy(Qt::ClickFocus);
    fTabs->setFocusPolicy(Qt::NoFocus);
    fTabs->tabBar()->setFocusPolicy(Qt::NoFocus);
    // Tab leaves the supplements instead of typing a tab character; F12 opens their picker.
    fSupplements->setTabChangesFocus(true);
    // Key events arrive at the memo itself, not at its viewport, so Enter and F12 are seen only
    // through this filter.
    fSupplements->installEventFilter(this);

    // Each label lends its mnemonic to its field. A label that cannot be found by name is skipped.
    const std::pair<const char*, QWidget*> buddies[] = {
        {"lblNRN", fNRN},
        {"lblStatus", fStatus},
        {"lblNumber", fNumber},
        {"lblDate", fDate},
        {"lblFinancingSource", fFinancingSource},
        {"lblAllocationsCount", fAllocationsCount},
        {"lblComment", fComment},
        {"lblSupplements", fSupplements},
        {"lblPatientBirthday", fPatientBirthday},
        {"lblPatientGender", fPatientGender},
        {"lblPatientFirstName", fPatientFirstName},
        {"lblPatientMiddleName", fPatientMiddleName},
        {"lblPatientLastName", fPatientLastName},
        {"lblPatientCountry", fPatientCountryCode},
        {"lblPatientArea", fPatientArea},
        {"lblPatientCity", fPatientCity},
        {"lblPatientAddress", fPatientAddress},
        {"lblMedicationCode", fMedicationCode},
        {"lblPharmaceuticalForm", fPharmaceuticalForm},
        {"lblDosageForm", fDosageForm},
        {"lblPeriod", fPeriod},
        {"lblBoundsDuration", fBoundsDuration},
        {"lblNotes", fNotes},
    };
    for (const auto& [label, field] : buddies) {
        if (auto* l = findChild<QLabel*>(QString::fromLatin1(label)))
            l->setBuddy(field);
    }
    // Fields whose label is a sign, a short mark, or missing.
    const std::pair<QWidget*, const char*> names[] = {
        {fIDNType, "Вид на идентификатора"},
        {fPatientIDN, "Идентификатор на пациента"},
        {fPatientCountry, "Държава (наименование)"},
        {fDescription, "Описание на лекарството"},
        {fPharmaceuticalFormName, "Лекарствена форма (наименование)"},
        {fDosageFormName, "Форма на дозировка (наименование)"},
        {fPacksCount, "D. (брой опаковки)"},
        {fFrequencyOfUse, "S. (брой приеми)"},
        {fSingleDose, "x (единична доза)"},
        {fPeriodUnit, "Единица на периода"},
        {fSearch, "Търси"},
        {fItemsList, "Лекарства"},
    };
    for (const auto& [field, name] : names)
        field->setAccessibleName(QString::fromUtf8(name));
    NameFieldsByLabels(this);
    for (QWidget* pickable : std::initializer_list<QWidget*>{fDate, fPatientBirthday, fPatientCountryCode, fPatientCity,
                                                             fSupplements, fMedicationCode, fDosageForm})
        pickable->setToolTip(kPickerHint);

    // Ctrl+S is the window's: the line being written and then the prescription.
    fActions->act_Save->setShortcut(QKeySequence());
    auto* save = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
    save->setObjectName(QStringLiteral("scSave"));
    connect(save, &QShortcut::activated, this, &TRecipes::SaveWithKeyboard);
    ClickButtonsOnEnter(this);
    AssignMnemonics(this);
}

void TRecipes::FocusFirstField()
{
    // A read-only window starts on Close, the one button that does anything there.
    if (fEnableEditing)
        fPatientIDN->setFocus();
    else
        fCloseButton->setFocus();
}

void TRecipes::EnterOnIdentifier()
{
    // What leaving the field does (the check and the look-up), then on: to the first patient or header field still
    // missing, or, when the patient is complete, to the medicines.
    IdnLeft();
    QList<QWidget*> missing = UnfilledRequiredFields(fPatientGroup);
    missing << UnfilledRequiredFields(fHeaderGroup);
    // The identifier itself is not counted, so the focus never stays on it.
    missing.removeAll(fPatientIDN);
    // The first missing field in patient-then-header order gets the focus. When nothing is
    // missing, an empty identifier moves on and a filled one starts a medicine line.
    if (!missing.isEmpty())
        missing.first()->setFocus(Qt::TabFocusReason);
    else if (fPatientIDN->text().isEmpty())
        focusNextChild();
    else
        StartMedicineLine();
}

void TRecipes::StartMedicineLine()
{
    // In view mode a new line is opened first, if the action allows it; a window that cannot edit
    // stays as it is.
    if (fModeState == ms_View) {
        if (!fActions->act_New->isEnabled())
            return;
        NewLine();
    }
    PickMedicineAndGoOn();
}

void TRecipes::PickMedicineAndGoOn()
{
    // Without an open line there is no panel to pick into.
    if (fModeState == ms_View)
        return;
    PickMedicine();
    // Nothing recognised: the picker was closed without a choice or the code is unknown, so the
    // focus returns to the code.
    if (!fMedicine) {
        fMedicationCode->setFocus(Qt::TabFocusReason);
        return;
    }
    // The focus goes to the first empty one of dosage form, D., S. and x, or to x when all are
    // filled.
    for (QLineEdit* field : {static_cast<QLineEdit*>(fDosageForm), static_cast<QLineEdit*>(fPacksCount),
                             static_cast<QLineEdit*>(fFrequencyOfUse), static_cast<QLineEdit*>(fSingleDose)}) {
        if (field->text().trimmed().isEmpty()) {
            field->setFocus(Qt::TabFocusReason);
            return;
        }
    }
    fSingleDose->setFocus(Qt::TabFocusReason);
}

void TRecipes::EnterOnDose()
{
    // The dose is the last of the line's required values: Enter writes the line and goes on to the next one.
    const bool newLine = fModeState == ms_Insert;
    SaveLine();
    if (newLine && fModeState == ms_View)
        StartMedicineLine();
}

void TRecipes::SaveWithKeyboard()
{
    // An empty new line is cancelled rather than failing the required-field check. The
    // prescription is saved only when the line was saved or cancelled, or none was open.
    if (fModeState == ms_Insert && fMedicationCode->text().trimmed().isEmpty())
        CancelLine();
    else if (fModeState != ms_View)
        SaveLine();
    if (fModeState == ms_View)
        SaveRecipeAndClose();
}
