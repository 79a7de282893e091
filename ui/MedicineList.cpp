/*
 * Builds the medicine picker on the generic tree box. The constructor adds the preferred-list
 * button and the show-only-preferred check box, gives the tree a column function, a styler and
 * Build as its builder, and wires the signals. Each SetSql on the tree runs Build, which reads the
 * account's medicines, narrowed by the reserved condition and the check box, under one root row.
 * Selection changes keep the button's enabled state and caption in step with the selected record.
 * TogglePreferred writes to the database first and only then flips the record in place and
 * repaints; OpenMedicineList runs the first query before showing the picker.
 */
#include "ui/MedicineList.h"

#include "common/Connectivity.h"
#include "common/Errors.h"
#include "common/Settings.h"
#include "nomenclatures/MedicineImport.h"
#include "nomenclatures/Nomenclatures.h"
#include "services/SwitchLang.h"
#include "ui/ExceptionForm.h"
#include "ui/MessageBox.h"
#include "ui/UserExchange.h"

#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

QString MedicineColumn(int column, const TNodeData& data)
{
    // A node without a medicine record, such as the root caption row, gets empty further columns.
    const auto* medicine = data.As<TMedicineListInfo>();
    if (!medicine)
        return {};
    // Any column outside 1 to 5 yields an empty string.
    switch (column) {
    case 1:
        return QString::number(medicine->ID);
    case 2:
        return medicine->Form;
    case 3:
        // Divisible medicines show a dot; the others get an empty cell.
        return medicine->Divisible ? QStringLiteral("●") : QString();
    case 4:
        return medicine->NhifCode;
    case 5:
        return QString::number(medicine->DefaultDosageFormID);
    default:
        return {};
    }
}

TMedicineList::TMedicineList(int accountId, bool wantResult, const QString& extraCondition, QWidget* parent)
    : TTreeBox(parent), fAccountId(accountId)
{
    setObjectName(QStringLiteral("MedicineList"));
    setWindowTitle(QStringLiteral("Лекарствен списък    "));
    // The caller's condition is kept for Build, which passes it to every medicine query.
    SetReserved(extraCondition);
    // The accept button shows only when the caller wants a medicine back.
    AcceptButton()->setVisible(wantResult);
    CountLabel()->hide();

    fPreferredButton = new QPushButton(kAddPreferredCaption, this);
    fPreferredButton->setObjectName(QStringLiteral("btnPreferred"));
    // With autoDefault off the button does not become the dialog's default when it takes focus, so
    // Enter keeps its other meaning.
    fPreferredButton->setAutoDefault(false);
    // Disabled until a medicine row is selected; UpdatePreferredButton enables it.
    fPreferredButton->setEnabled(false);
    fPreferredOnly = new QCheckBox(QStringLiteral("Покажи само списъка с предпочитаните ЛП"), this);
    fPreferredOnly->setObjectName(QStringLiteral("chkPreferredOnly"));
    // The check box starts from the stored setting: any value above 0 means checked, and 0 (the
    // value given when the key is absent) means unchecked.
    fPreferredOnly->setChecked(ReadKeyInt(QStringLiteral("medications"), QStringLiteral("ActivePreferredFilter"), 0) >
                               0);
    ExtraLayout()->addWidget(fPreferredButton);
    ExtraLayout()->addWidget(fPreferredOnly);

    // Medicine names are searched in the layout chosen for it; leaving the box goes back to the default one.
    UseSwitchKeyboard(SearchEdit());
    // The column function and styler are set before any SetSql, so the first build already uses
    // them.
    Tree()->SetSectionValue(MedicineColumn);
    // Preferred medicines are drawn bold in kPreferredMedicineColor; every other row keeps the
    // default style.
    Tree()->SetNodeStyler([](const TNodeTree& node) {
        TNodeStyle style;
        const auto* medicine = node.Data().As<TMedicineListInfo>();
        if (medicine && medicine->preferred) {
            style.Bold = true;
            style.TextColor = kPreferredMedicineColor;
        }
        return style;
    });
    // Build runs on each SetSql, not here; the first query comes from OpenMedicineList.
    Tree()->SetBuildTree([this](TNodeTreeView& tree) { Build(tree); });

    connect(fPreferredButton, &QPushButton::clicked, this, &TMedicineList::TogglePreferred);
    // Toggling the filter rebuilds the list from the database; the model reset drops the
    // selection, so accept is disabled and the preferred button follows the empty selection.
    connect(fPreferredOnly, &QCheckBox::toggled, this, [this] {
        AcceptButton()->setEnabled(false);
        Tree()->SetSql(QString());
        UpdatePreferredButton();
    });
    // The view keeps one selection model across the resets of every rebuild and search.
    connect(Tree()->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TMedicineList::UpdatePreferredButton);
}

void TMedicineList::Build(TNodeTreeView& tree)
{
    // ClearNodes runs inside SetSql's model change, so the whole build costs one reset.
    tree.ClearNodes();
    tree.SetColumnsHeader({{QStringLiteral("Наименование"), 350, Qt::AlignLeft},
                           {QStringLiteral("Номер по номенклатура на НСЦРЛП"), 100, Qt::AlignHCenter},
                           {QStringLiteral("Лекарствена форма"), 120, Qt::AlignLeft},
                           {QStringLiteral("Делимост на ЛП."), 50, Qt::AlignHCenter},
                           {QStringLiteral("Номер по номенклатура на НЗОК."), 70, Qt::AlignHCenter},
                           {QStringLiteral("Код на форма на дозировка по подразбиране"), 60, Qt::AlignHCenter}});
    // Every medicine becomes a child of this single caption row.
    TNodeTree* root = tree.AddNode(nullptr, QStringLiteral("Лекарствен продукт (CL009)"));
    // The name is copied into a local first: reading medicine.Name in the same call as
    // std::move(medicine) would depend on the unspecified order in which arguments are evaluated.
    for (TMedicineListInfo& medicine : ReadMedicineList(fAccountId, Reserved(), fPreferredOnly->isChecked())) {
        const QString name = medicine.Name;
        tree.AddNode(root, name, TNodeData::Of(std::move(medicine)));
    }
    tree.SetDataSize(int(sizeof(TMedicineListInfo)));
    // The storage's searchable columns follow the header's count, six here.
    tree.LoadFilters();
    // A null node expands the whole tree; during a build the request is queued and applied after
    // the reset.
    tree.ExpandNode(nullptr, true);
}

void TMedicineList::UpdatePreferredButton()
{
    // With nothing selected or the root row selected, the button is disabled and shows the add
    // caption.
    const TNodeTree* node = Tree()->SelectedNode();
    const auto* medicine = node ? node->Data().As<TMedicineListInfo>() : nullptr;
    fPreferredButton->setEnabled(medicine != nullptr);
    fPreferredButton->setText(medicine && medicine->preferred ? kRemovePreferredCaption : kAddPreferredCaption);
}

void TMedicineList::TogglePreferred()
{
    TNodeTree* node = Tree()->SelectedNode();
    // EditData gives a writable record, which is changed in place below.
    auto* medicine = node ? node->EditData().As<TMedicineListInfo>() : nullptr;
    if (!medicine)
        return;
    try {
        // The database is changed first; on failure the record and the button stay as they were.
        SetPreferredMedicine(medicine->ID, fAccountId, !medicine->preferred);
    } catch (const EError& e) {
        TMessageBox::Error(this, e.Message());
        return;
    }
    medicine->preferred = !medicine->preferred;
    // The rows are repainted rather than rebuilt, so the selection and the expansions stay.
    Tree()->Model().RowsChanged();
    UpdatePreferredButton();
}

TMedicineListInfo OpenMedicineList(QWidget* owner, bool wantResult, const QString& extraCondition, int accountId)
{
    TMedicineList list(accountId, wantResult, extraCondition, owner);
    try {
        // The first query runs before the picker is shown, so a database error is reported and the
        // picker never opens.
        list.Tree()->SetSql(QString());
    } catch (const EError& e) {
        TMessageBox::Error(owner, e.Message());
        return {};
    }
    // A cancelled picker and a picker opened only for browsing both return the empty record.
    if (!list.Execute() || !wantResult)
        return {};
    return list.SelectedRecord<TMedicineListInfo>();
}

bool RefreshMedicineTable(QWidget* owner)
{
    if (!IsConnectedToInternet()) {
        TMessageBox::Warning(owner, QStringLiteral("В момента нямате Internet."));
        return false;
    }
    const TExchangeContext context = UserExchangeContext();
    // The dosage forms (CL035) match the imported medicines to their forms.
    QString error;
    EnsureCodeLists(QStringLiteral("CL035"), context, error);
    try {
        UpdateMedicineCodes(context);
    } catch (const EError& e) {
        // The lists that failed at the counterpart were skipped inside; what arrives here is the database's refusal.
        TExceptionForm::OnException(owner, e);
        return false;
    }
    // Reached only when the import returned normally; an EError went to the exception window
    // above.
    TMessageBox::Information(owner, QStringLiteral("Операцията завърши успешно."));
    return true;
}
