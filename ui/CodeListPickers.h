#pragma once

// The code-list pickers: the generic picker window over one list of the code-list registry, one small builder
// per kind of value. A form opens one with the code its field holds and gets back the record of the accepted
// entry, or the empty record when nothing was accepted:
//
//     const TCountryInfo country = TCountriesView::OpenView(countryField->text(), this);
//     if (!country.key.isEmpty()) ...
//
// A list that cannot be had gives a picker with its root node only. Tests construct the window classes directly
// (the constructor builds the rows) and drive them without Execute().

#include "common/TextUtils.h"
#include "nomenclatures/Nomenclatures.h"
#include "ui/TreeBox.h"

#include <functional>

// Results of the pickers (the countries picker answers the registry's TCountryInfo {key, name}).
struct TSpecialityInfo
{
    QString Code;
    QString Name;
    QString NhifCode;
    QString NhifName;
};

struct TDosageFormStruct
{
    int ID = 0;
    QString Name;
    QString NameInLatin;
};

struct TPharmaceuticalFormStruct
{
    int ID = 0;
    QString Name;
    QString NameInLatin;
    QString Plural;
};

struct TAreaStruct
{
    QString ID;
    QString Name;
};

struct TRhifInfo
{
    QString Code;
    QString Name;
    QString Rhif;       // the fund's number: the first two characters of the key
    QString RhifRegion; // the health region: the next two
};

struct TSimpleNomenclatureStruct
{
    QString ID;
    QString Name;
};

// --- rules of the builders, apart from the window

// The health-insurance entry a code selects: the first, in list order, whose key holds `selected` at its first or
// third character (so a fund code "22" and a fund-and-region code "2201" both find a row). -1 for an empty code
// or no such key.
int FindRhifIndex(const TMavuNomenclature& list, const QString& selected);
// The settlement filter as applied: trimmed, and cut before a "(" (the region field may carry "(код)").
QString EkatteFilterText(const QString& filter);

// How one code list becomes the rows of a picker: a root, then one node per entry in list order.
struct TCodeListRows
{
    enum TWhenNoneSelected
    {
        ExpandAll,
        StayCollapsed
    };

    QString ListName;
    QString RootCaption;
    TColumnsHeader Columns;
    std::function<QString(const TMavuNomenclatureItem&)> NodeText;
    std::function<TNodeData(const TMavuNomenclatureItem&)> Record;
    TSectionValue Section;
    int RecordSize = 0;
    // The entry the given code selects (-1: none); without it nothing is ever preselected.
    std::function<int(const TMavuNomenclature&, const QString& selected)> Preselect;
    // An empty code selects the root (expanded one level) instead of selecting nothing.
    bool RootWhenEmpty = false;
    // When nothing is selected.
    TWhenNoneSelected WhenNoneSelected = ExpandAll;
};

// A picker over one code list (the builder runs once, in the constructor).
class TCodeListView : public TTreeBox
{
    Q_OBJECT

public:
    TCodeListView(const QString& caption, TCodeListRows rows, const QString& selectedValue, QWidget* parent = nullptr);

    // Rebuilds the rows from the registry.
    void Reload() { Tree()->SetSql(QString()); }

private:
    void Build(TNodeTreeView& tree);

    TCodeListRows fRows;
};

// "Държави." over CL005.
class TCountriesView : public TCodeListView
{
public:
    explicit TCountriesView(const QString& selectedCode, QWidget* parent = nullptr);
    static TCountryInfo OpenView(const QString& selectedCode, QWidget* owner = nullptr);
};

// "Медицинска специалност." over CL006 with the fund's code and name of each speciality.
class TSpecialityView : public TCodeListView
{
public:
    explicit TSpecialityView(const QString& selectedCode, QWidget* parent = nullptr);
    static TSpecialityInfo OpenView(const QString& selectedCode, QWidget* owner = nullptr);
};

// "Форма на дозировка " over CL035. The medicine code is kept (Reserved) but does not narrow the list.
class TDosageForm : public TCodeListView
{
public:
    TDosageForm(const QString& medicineCode, const QString& selectedCode, QWidget* parent = nullptr);
    static TDosageFormStruct OpenView(const QString& medicineCode, const QString& selectedCode,
                                      QWidget* owner = nullptr);
};

// "Лекарствена форма" over CL010.
class TPharmaceuticalForm : public TCodeListView
{
public:
    explicit TPharmaceuticalForm(const QString& selectedCode, QWidget* parent = nullptr);
    static TPharmaceuticalFormStruct OpenView(const QString& selectedCode, QWidget* owner = nullptr);
};

// "Области" over CL041.
class TAreaView : public TCodeListView
{
public:
    explicit TAreaView(const QString& selectedCode, QWidget* parent = nullptr);
    static TAreaStruct OpenView(const QString& selectedCode, QWidget* owner = nullptr);
};

// The health-insurance regions of CL029; callers pass the fund code followed by the region code.
class TRhifView : public TCodeListView
{
public:
    explicit TRhifView(const QString& selectedCode, QWidget* parent = nullptr);
    static TRhifInfo OpenView(const QString& selectedCode, QWidget* owner = nullptr);
};

// Read-only browsing of any code list; SelectedValue carries the list's name.
class TNomenclatureView : public TCodeListView
{
public:
    explicit TNomenclatureView(const QString& listName, QWidget* parent = nullptr);
    static void OpenView(const QString& listName, QWidget* owner = nullptr);
};

// "ЕКАТТЕ": the settlements of CL044 under their region and municipality nodes (only settlements are accepted).
// Only entries whose text contains the filter (exactly, case counts) are listed; the loaded count is still the
// number of all entries. The last settlement whose name contains the selected text (any case) is selected.
class TEkatteView : public TTreeBox
{
    Q_OBJECT

public:
    TEkatteView(const QString& selectedText, const QString& filterText, QWidget* parent = nullptr);
    static TEkatteShortInfo OpenView(const QString& selectedText, const QString& filterText, QWidget* owner = nullptr);

    const QString& Filter() const { return fFilter; }

private:
    void Build(TNodeTreeView& tree);

    QString fFilter;
};
