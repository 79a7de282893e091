/*
 * Modal pickers over code lists from the nomenclature registry, each a TTreeBox showing one root
 * node with one child node per list item. Per-list builders fill a TCodeListRows with the record
 * size, list name, root caption, columns, node text, record maker, column texts and preselect
 * rule. TCodeListView registers Build as the tree's build callback; Build fetches the list, adds
 * the nodes and selects the node matching the value passed in. Each static OpenView builds its
 * picker, runs it modally, and returns the selected node's record on OK or an empty record
 * otherwise. The settlement picker instead groups CL044 entries under region and municipality
 * nodes, filtered by text.
 */
#include "ui/CodeListPickers.h"

#include "nomenclatures/Nomenclatures.h"
#include "ui/UserExchange.h"

#include <QHash>

namespace {

// The list a picker shows: a list not at hand is fetched for the logged-in doctor first (a look-up in the registry
// never goes on the network); null when it cannot be had.
const TMavuNomenclature* OpenedList(const QString& name)
{
    // The error text is not used here; Build copes with a null list by showing only the root.
    QString error;
    EnsureCodeLists(name, UserExchangeContext(), error);
    return NomenclatureRegistry().GetNomenclatureByName(name);
}

constexpr Qt::Alignment kLeft = Qt::AlignLeft;
constexpr Qt::Alignment kCentre = Qt::AlignHCenter;

int FirstExactKey(const TMavuNomenclature& list, const QString& selected)
{
    return list.GetKeyIndex(selected);
}

// The record of the selected node when the window closed with OK, else the empty record.
template <class TRecord> TRecord Run(TTreeBox& box)
{
    // Execute is true when the window closed with OK. A cancelled dialog and a branch node without
    // a record both give a default-built record.
    return box.Execute() ? box.SelectedRecord<TRecord>() : TRecord{};
}

// The further columns of a record type, by column number from 1.
template <class TRecord> TSectionValue Columns(std::function<QString(const TRecord&, int)> text)
{
    // Nodes without a record of this type, such as the root or a region node, get empty cells in
    // every further column.
    return [text = std::move(text)](int column, const TNodeData& data) {
        const TRecord* record = data.As<TRecord>();
        return record ? text(*record, column) : QString();
    };
}

// A key that is not a whole number gives 0: "7" gives 7, "7a" gives 0.
int KeyAsNumber(const QString& key)
{
    bool ok = false;
    const int id = key.toInt(&ok);
    return ok ? id : 0;
}

QString TwoDigitText(const TMavuNomenclatureItem& item)
{
    // The number is padded to two digits after two spaces: key "7" shows as "  07", and a
    // non-numeric key as "  00".
    return QString::asprintf("  %.2d", KeyAsNumber(item.Key));
}

TCodeListRows CountryRows()
{
    TCodeListRows rows;
    rows.RecordSize = int(sizeof(TCountryInfo));
    rows.Preselect = FirstExactKey;
    rows.ListName = QStringLiteral("CL005");
    rows.RootCaption = QStringLiteral("Държави (CL005)");
    rows.Columns = {{QStringLiteral("Код"), 150, kLeft}, {QStringLiteral("Държава"), 350, kLeft}};
    rows.NodeText = [](const TMavuNomenclatureItem& item) { return item.Key; };
    rows.Record = [](const TMavuNomenclatureItem& item) { return TNodeData::Of(TCountryInfo{item.Key, item.Value}); };
    rows.Section =
        Columns<TCountryInfo>([](const TCountryInfo& r, int column) { return column == 1 ? r.name : QString(); });
    rows.RootWhenEmpty = true;
    return rows;
}

TCodeListRows SpecialityRows()
{
    TCodeListRows rows;
    rows.RecordSize = int(sizeof(TSpecialityInfo));
    rows.Preselect = FirstExactKey;
    rows.ListName = QStringLiteral("CL006");
    rows.RootCaption = QStringLiteral("Медицинска специалност");
    rows.Columns = {{QStringLiteral("Код(НЗИС)"), 100, kLeft},
                    {QStringLiteral("Наименование(НЗИС)"), 200, kLeft},
                    {QStringLiteral("Код(НЗОК)"), 100, kCentre},
                    {QStringLiteral("Наименование(НЗОК)"), 200, kLeft}};
    rows.NodeText = [](const TMavuNomenclatureItem& item) { return item.Key; };
    rows.Record = [](const TMavuNomenclatureItem& item) {
        return TNodeData::Of(TSpecialityInfo{item.Key, item.Value, ReadMetaAttr(item.meta, QStringLiteral("nhif_code")),
                                             ReadMetaAttr(item.meta, QStringLiteral("nhif_name"))});
    };
    rows.Section = Columns<TSpecialityInfo>([](const TSpecialityInfo& r, int column) {
        switch (column) {
        case 1:
            return r.Name;
        case 2:
            return r.NhifCode;
        case 3:
            return r.NhifName;
        default:
            return QString();
        }
    });
    rows.RootWhenEmpty = true;
    // With nothing preselected this list stays collapsed. StayCollapsed differs from ExpandAll,
    // the one mode under which Build expands the whole tree.
    rows.WhenNoneSelected = TCodeListRows::StayCollapsed;
    return rows;
}

TCodeListRows DosageFormRows()
{
    TCodeListRows rows;
    rows.RecordSize = int(sizeof(TDosageFormStruct));
    rows.Preselect = FirstExactKey;
    rows.ListName = QStringLiteral("CL035");
    rows.RootCaption = QStringLiteral("Форма на дозировка (CL035)");
    rows.Columns = {{QStringLiteral("Код"), 180, kLeft},
                    {QStringLiteral("Наименование"), 250, kLeft},
                    {QStringLiteral("Наименование ( латински )"), 250, kLeft}};
    rows.NodeText = TwoDigitText;
    rows.Record = [](const TMavuNomenclatureItem& item) {
        return TNodeData::Of(TDosageFormStruct{KeyAsNumber(item.Key), item.Value,
                                               ReadMetaAttr(item.meta, QStringLiteral("DescriptionEn"))});
    };
    rows.Section = Columns<TDosageFormStruct>([](const TDosageFormStruct& r, int column) {
        return column == 1 ? r.Name : column == 2 ? r.NameInLatin : QString();
    });
    return rows;
}

TCodeListRows PharmaceuticalFormRows()
{
    TCodeListRows rows;
    rows.RecordSize = int(sizeof(TPharmaceuticalFormStruct));
    rows.Preselect = FirstExactKey;
    rows.ListName = QStringLiteral("CL010");
    rows.RootCaption = QStringLiteral("Лекарствена форма (CL010)");
    rows.Columns = {{QStringLiteral("Код"), 180, kLeft},
                    {QStringLiteral("Наименование"), 250, kLeft},
                    {QStringLiteral("Наименование ( латински )"), 250, kLeft},
                    {QStringLiteral("Наименование ( множествено число )"), 250, kLeft}};
    rows.NodeText = TwoDigitText;
    rows.Record = [](const TMavuNomenclatureItem& item) {
        // The registry keeps the attribute "plural" as the item's plural form, not among its other attributes.
        return TNodeData::Of(TPharmaceuticalFormStruct{
            KeyAsNumber(item.Key), item.Value, ReadMetaAttr(item.meta, QStringLiteral("DescriptionEn")), item.Plural});
    };
    rows.Section = Columns<TPharmaceuticalFormStruct>([](const TPharmaceuticalFormStruct& r, int column) {
        switch (column) {
        case 1:
            return r.Name;
        case 2:
            return r.NameInLatin;
        case 3:
            return r.Plural;
        default:
            return QString();
        }
    });
    return rows;
}

TCodeListRows AreaRows()
{
    TCodeListRows rows;
    rows.RecordSize = int(sizeof(TAreaStruct));
    rows.Preselect = FirstExactKey;
    rows.ListName = QStringLiteral("CL041");
    rows.RootCaption = QStringLiteral("Област (CL041)");
    rows.Columns = {{QStringLiteral("Код"), 180, kLeft}, {QStringLiteral("Наименование"), 250, kLeft}};
    rows.NodeText = [](const TMavuNomenclatureItem& item) { return item.Key; };
    rows.Record = [](const TMavuNomenclatureItem& item) { return TNodeData::Of(TAreaStruct{item.Key, item.Value}); };
    rows.Section =
        Columns<TAreaStruct>([](const TAreaStruct& r, int column) { return column == 1 ? r.Name : QString(); });
    return rows;
}

TCodeListRows RhifRows()
{
    TCodeListRows rows;
    rows.RecordSize = int(sizeof(TRhifInfo));
    rows.ListName = QStringLiteral("CL029");
    rows.RootCaption = QStringLiteral("РЗОК номер на област със здравен район (CL029)");
    rows.Columns = {{QStringLiteral("Област"), 350, kLeft}, {QStringLiteral("Код"), 100, kCentre}};
    rows.NodeText = [](const TMavuNomenclatureItem& item) { return item.Value; };
    rows.Record = [](const TMavuNomenclatureItem& item) {
        // The four-character key is split in two: "1604" puts "16" and "04" into the third and
        // fourth fields.
        return TNodeData::Of(TRhifInfo{item.Key, item.Value, item.Key.left(2), item.Key.mid(2, 2)});
    };
    rows.Section = Columns<TRhifInfo>([](const TRhifInfo& r, int column) { return column == 1 ? r.Code : QString(); });
    // CL029 nodes show the item value, not the key, so the preselect rule matches a code against
    // the key's parts instead of an exact key.
    rows.Preselect = FindRhifIndex;
    return rows;
}

TCodeListRows BrowseRows(const QString& listName)
{
    TCodeListRows rows;
    rows.RecordSize = int(sizeof(TSimpleNomenclatureStruct));
    rows.ListName = listName;
    rows.RootCaption = QStringLiteral("Номенклатура (%1)").arg(listName);
    rows.Columns = {{QStringLiteral("Наименование"), 280, kLeft}, {QStringLiteral("Код"), 100, kCentre}};
    rows.NodeText = [](const TMavuNomenclatureItem& item) { return item.Value; };
    rows.Record = [](const TMavuNomenclatureItem& item) {
        return TNodeData::Of(TSimpleNomenclatureStruct{item.Key, item.Value});
    };
    rows.Section = Columns<TSimpleNomenclatureStruct>(
        [](const TSimpleNomenclatureStruct& r, int column) { return column == 1 ? r.ID : QString(); });
    // Nothing is preselected: SelectedValue holds the list's name, not a code.
    return rows;
}

} // namespace

// Returns the index of the first item, in list order, whose key starts with the given text or
// whose key from the third character on starts with it. With key "1604", both "16" and "04" match.
// Empty text matches nothing and gives -1.
int FindRhifIndex(const TMavuNomenclature& list, const QString& selected)
{
    if (selected.isEmpty())
        return -1;
    for (int i = 0; i < list.Count(); ++i) {
        const QStringView key = list.GetNomenclatureItem(i)->Key;
        if (key.startsWith(selected) || (key.size() > 2 && key.mid(2).startsWith(selected)))
            return i;
    }
    return -1;
}

// Keeps the text before the first '(' and trims it, so " Пловдив (обл. X) " gives "Пловдив". Text
// without a bracket is only trimmed.
QString EkatteFilterText(const QString& filter)
{
    QString text = filter.trimmed();
    const qsizetype bracket = text.indexOf(u'(');
    if (bracket >= 0)
        text = text.left(bracket).trimmed();
    return text;
}

// --- the generic code-list picker

TCodeListView::TCodeListView(const QString& caption, TCodeListRows rows, const QString& selectedValue, QWidget* parent)
    : TTreeBox(parent), fRows(std::move(rows))
{
    setObjectName(QStringLiteral("CodeListView"));
    setWindowTitle(caption);
    // The selected value is set before the tree is built, because Build reads it to pick the
    // preselected node.
    SetSelectedValue(selectedValue);
    Tree()->SetSectionValue(fRows.Section);
    Tree()->SetBuildTree([this](TNodeTreeView& tree) { Build(tree); });
    Reload();
}

void TCodeListView::Build(TNodeTreeView& tree)
{
    tree.ClearNodes();
    tree.SetColumnsHeader(fRows.Columns);
    TNodeTree* root = tree.AddNode(nullptr, fRows.RootCaption);
    const TMavuNomenclature* list = OpenedList(fRows.ListName);
    const int count = list ? list->Count() : 0;
    // Without a list or a preselect rule, no item index is chosen.
    const int preselected = list && fRows.Preselect ? fRows.Preselect(*list, SelectedValue()) : -1;
    TNodeTree* selected = nullptr;
    for (int i = 0; i < count; ++i) {
        const TMavuNomenclatureItem& item = *list->GetNomenclatureItem(i);
        TNodeTree* node = tree.AddNode(root, fRows.NodeText(item), fRows.Record(item));
        if (i == preselected)
            selected = node;
    }
    // The root is chosen only for lists with RootWhenEmpty and only when no value was passed in. A
    // value that matches no item leaves nothing selected instead.
    if (!selected && fRows.RootWhenEmpty && SelectedValue().isEmpty())
        selected = root;
    tree.SetDataSize(fRows.RecordSize);
    tree.LoadFilters();
    if (selected) {
        tree.SelectNode(selected);
        tree.ExpandNode(selected, false);
    } else if (fRows.WhenNoneSelected == TCodeListRows::ExpandAll) {
        tree.ExpandNode(nullptr, true);
    }
    // The count is the list's size, 0 when the list could not be had.
    ShowLoadedCount(count);
}

TCountriesView::TCountriesView(const QString& selectedCode, QWidget* parent)
    : TCodeListView(QStringLiteral("Държави."), CountryRows(), selectedCode, parent)
{
}

TCountryInfo TCountriesView::OpenView(const QString& selectedCode, QWidget* owner)
{
    TCountriesView view(selectedCode, owner);
    return Run<TCountryInfo>(view);
}

TSpecialityView::TSpecialityView(const QString& selectedCode, QWidget* parent)
    : TCodeListView(QStringLiteral("Медицинска специалност."), SpecialityRows(), selectedCode, parent)
{
}

TSpecialityInfo TSpecialityView::OpenView(const QString& selectedCode, QWidget* owner)
{
    TSpecialityView view(selectedCode, owner);
    return Run<TSpecialityInfo>(view);
}

TDosageForm::TDosageForm(const QString& medicineCode, const QString& selectedCode, QWidget* parent)
    : TCodeListView(QStringLiteral("Форма на дозировка "), DosageFormRows(), selectedCode, parent)
{
    SetReserved(medicineCode);
}

TDosageFormStruct TDosageForm::OpenView(const QString& medicineCode, const QString& selectedCode, QWidget* owner)
{
    TDosageForm view(medicineCode, selectedCode, owner);
    return Run<TDosageFormStruct>(view);
}

TPharmaceuticalForm::TPharmaceuticalForm(const QString& selectedCode, QWidget* parent)
    : TCodeListView(QStringLiteral("Лекарствена форма"), PharmaceuticalFormRows(), selectedCode, parent)
{
}

TPharmaceuticalFormStruct TPharmaceuticalForm::OpenView(const QString& selectedCode, QWidget* owner)
{
    TPharmaceuticalForm view(selectedCode, owner);
    return Run<TPharmaceuticalFormStruct>(view);
}

TAreaView::TAreaView(const QString& selectedCode, QWidget* parent)
    : TCodeListView(QStringLiteral("Области"), AreaRows(), selectedCode, parent)
{
}

TAreaStruct TAreaView::OpenView(const QString& selectedCode, QWidget* owner)
{
    TAreaView view(selectedCode, owner);
    return Run<TAreaStruct>(view);
}

TRhifView::TRhifView(const QString& selectedCode, QWidget* parent)
    : TCodeListView(QStringLiteral("РЗОК номер на област със здравен район (CL029)"), RhifRows(), selectedCode, parent)
{
}

TRhifInfo TRhifView::OpenView(const QString& selectedCode, QWidget* owner)
{
    TRhifView view(selectedCode, owner);
    return Run<TRhifInfo>(view);
}

// The name is uppercased for the registry lookup and the root caption. The selected value keeps
// the name as given.
TNomenclatureView::TNomenclatureView(const QString& listName, QWidget* parent)
    : TCodeListView(QStringLiteral("Преглед на номенклатура"), BrowseRows(listName.toUpper()), listName, parent)
{
}

void TNomenclatureView::OpenView(const QString& listName, QWidget* owner)
{
    TNomenclatureView view(listName, owner);
    // The picker only shows the list; the result of the dialog is not used.
    view.Execute();
}

// --- the settlement picker

TEkatteView::TEkatteView(const QString& selectedText, const QString& filterText, QWidget* parent)
    : TTreeBox(parent), fFilter(EkatteFilterText(filterText))
{
    setObjectName(QStringLiteral("EkatteView"));
    setWindowTitle(QStringLiteral("ЕКАТТЕ"));
    SetSelectedValue(selectedText);
    Tree()->SetSectionValue(Columns<TEkatteShortInfo>(
        [](const TEkatteShortInfo& r, int column) { return column == 1 ? r.Ekatte : QString(); }));
    Tree()->SetBuildTree([this](TNodeTreeView& tree) { Build(tree); });
    Tree()->SetSql(QString());
}

void TEkatteView::Build(TNodeTreeView& tree)
{
    tree.ClearNodes();
    tree.SetColumnsHeader({{QStringLiteral("Населено място"), 550, kLeft}, {QStringLiteral("ЕКАТТЕ"), 100, kCentre}});
    TNodeTree* root = tree.AddNode(nullptr, QStringLiteral("ЕКАТТЕ (CL044)"));
    const TMavuNomenclature* list = OpenedList(QStringLiteral("CL044"));
    const int count = list ? list->Count() : 0;
    // The selected text is compared in lower case and trimmed, against lowered settlement names.
    const QString wanted = SelectedValue().trimmed().toLower();

    // Region and municipality nodes by their exact texts (a municipality by its region's node too): CL044 holds
    // thousands of entries, so the nodes are found by hash, not by walking the root's children each time.
    QHash<QString, TNodeTree*> regions;
    QHash<std::pair<TNodeTree*, QString>, TNodeTree*> municipalities;
    TNodeTree* selected = nullptr;
    for (int i = 0; i < count; ++i) {
        const TMavuNomenclatureItem& item = *list->GetNomenclatureItem(i);
        // The filter match is case-sensitive. An empty filter keeps every entry, since every
        // string contains the empty string.
        if (!item.Value.contains(fFilter))
            continue;
        TEkatteShortInfo info = TEkatteShortInfo::FromText(item.Value);
        info.Ekatte = item.Key;
        // The reference into the hash is null on a region's first sight; the new node is stored
        // through it, so later entries reuse it.
        TNodeTree*& region = regions[info.Area];
        if (!region)
            region = tree.AddNode(root, info.Area);
        // The key pairs the region node with the municipality text, so same-named municipalities
        // in different regions get separate nodes.
        TNodeTree*& municipality = municipalities[{region, info.Municipality}];
        if (!municipality)
            municipality = tree.AddNode(region, info.Municipality);
        // The name is copied before info is moved into the node's record.
        const QString name = info.PopulatePlace;
        TNodeTree* node = tree.AddNode(municipality, name, TNodeData::Of(std::move(info)));
        // An empty text names no settlement (rather than every one).
        if (!wanted.isEmpty() && name.toLower().contains(wanted))
            selected = node;
    }
    tree.SetDataSize(int(sizeof(TEkatteShortInfo)));
    tree.LoadFilters();
    // Each matching settlement overwrites the choice, so the last match in list order is selected.
    // With no match, the root is selected.
    if (!selected)
        selected = root;
    tree.SelectNode(selected);
    tree.ExpandNode(selected, false);
    // The count is the whole list's size, not the number of entries kept by the filter.
    ShowLoadedCount(count);
}

TEkatteShortInfo TEkatteView::OpenView(const QString& selectedText, const QString& filterText, QWidget* owner)
{
    TEkatteView view(selectedText, filterText, owner);
    return Run<TEkatteShortInfo>(view);
}
