#include "ui/MedicineList.h"

#include "common/Errors.h"
#include "common/Settings.h"
#include "db/Sql.h"
#include "ui/MessageBox.h"

#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

TMedicineListInfo ReadMedicineRow(const TFBQuery& q)
{
    // MEDICINE keeps these thirteen columns first, in this order.
    const auto text = [&q](int column) { return q.Field(column).toString(); };
    TMedicineListInfo info;
    info.ID = q.Field(0).toInt();
    info.Name = text(1);
    info.FormID = q.Field(2).toInt();
    info.Form = text(3);
    info.PermitOwner = text(4);
    info.PermitNumber = text(5);
    info.Package = q.Field(6).toInt();
    info.PackageDescription = text(7);
    info.ATC = text(8);
    info.INN = text(9);
    info.Divisible = q.Field(10).toInt() > 0;
    info.NhifCode = text(11);
    info.DefaultDosageFormID = q.Field(12).toInt();
    return info;
}

} // namespace

QString MedicineColumn(int column, const TNodeData& data)
{
    const auto* medicine = data.As<TMedicineListInfo>();
    if (!medicine)
        return {};
    switch (column) {
    case 1:
        return QString::number(medicine->ID);
    case 2:
        return medicine->Form;
    case 3:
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
    SetReserved(extraCondition);
    AcceptButton()->setVisible(wantResult);
    CountLabel()->hide();

    fPreferredButton = new QPushButton(kAddPreferredCaption, this);
    fPreferredButton->setObjectName(QStringLiteral("btnPreferred"));
    fPreferredButton->setAutoDefault(false);
    fPreferredButton->setEnabled(false);
    fPreferredOnly = new QCheckBox(QStringLiteral("Покажи само списъка с предпочитаните ЛП"), this);
    fPreferredOnly->setObjectName(QStringLiteral("chkPreferredOnly"));
    fPreferredOnly->setChecked(ReadKeyInt(QStringLiteral("medications"), QStringLiteral("ActivePreferredFilter"), 0) >
                               0);
    ExtraLayout()->addWidget(fPreferredButton);
    ExtraLayout()->addWidget(fPreferredOnly);

    Tree()->SetSectionValue(MedicineColumn);
    Tree()->SetNodeStyler([](const TNodeTree& node) {
        TNodeStyle style;
        const auto* medicine = node.Data().As<TMedicineListInfo>();
        if (medicine && medicine->preferred) {
            style.Bold = true;
            style.TextColor = kPreferredMedicineColor;
        }
        return style;
    });
    Tree()->SetBuildTree([this](TNodeTreeView& tree) { Build(tree); });

    connect(fPreferredButton, &QPushButton::clicked, this, &TMedicineList::TogglePreferred);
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
    tree.ClearNodes();
    tree.SetColumnsHeader({{QStringLiteral("Наименование"), 350, Qt::AlignLeft},
                           {QStringLiteral("Номер по номенклатура на НСЦРЛП"), 100, Qt::AlignHCenter},
                           {QStringLiteral("Лекарствена форма"), 120, Qt::AlignLeft},
                           {QStringLiteral("Делимост на ЛП."), 50, Qt::AlignHCenter},
                           {QStringLiteral("Номер по номенклатура на НЗОК."), 70, Qt::AlignHCenter},
                           {QStringLiteral("Код на форма на дозировка по подразбиране"), 60, Qt::AlignHCenter}});
    TNodeTree* root = tree.AddNode(nullptr, QStringLiteral("Лекарствен продукт (CL009)"));
    const QString sql = QStringLiteral("SELECT m.*, COALESCE( p.ACCOUNT_ID,0) as preferred FROM MEDICINE m \r\n"
                                       " LEFT OUTER JOIN PREFERRED_MEDICATIONS p ON (m.ID = p.MEDICINE_ID AND "
                                       "p.ACCOUNT_ID = :ACCOUNT_ID )\r\nWHERE m.\"Active\" = 1 ") +
                        Reserved() + QStringLiteral("\r\n ORDER BY m.ID");
    auto q = OpenQuery(sql, TParamList{{QStringLiteral("ACCOUNT_ID"), fAccountId}});
    const int preferredColumn = q->FindField(QStringLiteral("PREFERRED"));
    const bool onlyPreferred = fPreferredOnly->isChecked();
    for (; !q->Eof(); q->Next()) {
        TMedicineListInfo medicine = ReadMedicineRow(*q);
        medicine.preferred = q->Field(preferredColumn).toInt() > 0;
        if (onlyPreferred && !medicine.preferred)
            continue;
        const QString name = medicine.Name;
        tree.AddNode(root, name, TNodeData::Of(std::move(medicine)));
    }
    q->Release(true);
    tree.SetDataSize(int(sizeof(TMedicineListInfo)));
    tree.LoadFilters();
    tree.ExpandNode(nullptr, true);
}

void TMedicineList::UpdatePreferredButton()
{
    const TNodeTree* node = Tree()->SelectedNode();
    const auto* medicine = node ? node->Data().As<TMedicineListInfo>() : nullptr;
    fPreferredButton->setEnabled(medicine != nullptr);
    fPreferredButton->setText(medicine && medicine->preferred ? kRemovePreferredCaption : kAddPreferredCaption);
}

void TMedicineList::TogglePreferred()
{
    TNodeTree* node = Tree()->SelectedNode();
    auto* medicine = node ? node->EditData().As<TMedicineListInfo>() : nullptr;
    if (!medicine)
        return;
    const TParamList params{{QStringLiteral("MEDICINE_ID"), medicine->ID}, {QStringLiteral("ACCOUNT_ID"), fAccountId}};
    try {
        if (medicine->preferred)
            ExecQuery(QStringLiteral("DELETE FROM PREFERRED_MEDICATIONS WHERE MEDICINE_ID = :MEDICINE_ID AND "
                                     "ACCOUNT_ID = :ACCOUNT_ID;"),
                      params);
        else
            ExecQuery(QStringLiteral("INSERT INTO PREFERRED_MEDICATIONS ( MEDICINE_ID, ACCOUNT_ID )\r\n VALUES( "
                                     ":MEDICINE_ID, :ACCOUNT_ID )"),
                      params);
    } catch (const EError& e) {
        TMessageBox::Error(this, e.Message());
        return;
    }
    medicine->preferred = !medicine->preferred;
    Tree()->Model().RowsChanged();
    UpdatePreferredButton();
}

TMedicineListInfo OpenMedicineList(QWidget* owner, bool wantResult, const QString& extraCondition, int accountId)
{
    TMedicineList list(accountId, wantResult, extraCondition, owner);
    try {
        list.Tree()->SetSql(QString());
    } catch (const EError& e) {
        TMessageBox::Error(owner, e.Message());
        return {};
    }
    if (!list.Execute() || !wantResult)
        return {};
    return list.SelectedRecord<TMedicineListInfo>();
}

TMedicineListInfo ReadMedicineInfo(int id)
{
    auto q = OpenQuery(QStringLiteral("SELECT * FROM MEDICINE WHERE ID = :ID"), TParamList{{QStringLiteral("ID"), id}});
    TMedicineListInfo info;
    if (!q->Eof()) {
        info = ReadMedicineRow(*q);
        info.ID = id;
    }
    q->Release(true);
    return info;
}
