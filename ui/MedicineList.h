#pragma once

#include "nomenclatures/MedicineQueries.h"
#include "ui/TreeBox.h"

class QCheckBox;

// The colour of the user's preferred medicines (drawn bold).
inline const QColor kPreferredMedicineColor(7, 58, 177);

// The medicine picker: every active medicine, the user's preferred ones in bold blue, a button that adds the
// selected medicine to the user's preferred list or removes it, and a check box that shows only those.
class TMedicineList : public TTreeBox
{
    Q_OBJECT

public:
    // `extraCondition` is a fixed statement fragment of the caller ("AND FORM_ID > 0 "), never typed text.
    TMedicineList(int accountId, bool wantResult, const QString& extraCondition, QWidget* parent = nullptr);

    QCheckBox* PreferredOnlyCheck() const { return fPreferredOnly; }
    QPushButton* PreferredButton() const { return fPreferredButton; }

    // The add / remove button for the selected medicine.
    void TogglePreferred();
    void UpdatePreferredButton();

private:
    void Build(TNodeTreeView& tree);

    int fAccountId = 0;
    QCheckBox* fPreferredOnly = nullptr;
    QPushButton* fPreferredButton = nullptr;
};

// The picker's further columns of a medicine row (1 number, 2 form, 3 divisibility mark, 4 fund code, 5 default
// dosage form); the name is the row's caption.
QString MedicineColumn(int column, const TNodeData& data);

// Opens the picker for the user `accountId`; the accepted medicine when a result is wanted, otherwise (and when
// nothing is accepted) the empty record. A query error is reported and the picker does not open.
TMedicineListInfo OpenMedicineList(QWidget* owner, bool wantResult, const QString& extraCondition, int accountId);

// Refreshes the medicine table from the national code lists when the computer is on-line, and says how it went
// ("Операцията завърши успешно.", "В момента нямате Internet.", or the error window for the database's refusal).
// True when the table was refreshed.
bool RefreshMedicineTable(QWidget* owner);

inline const QString kAddPreferredCaption = QStringLiteral("Добави към списъка с предпочитани ЛП от мен");
inline const QString kRemovePreferredCaption = QStringLiteral("Премахни от списъка с предпочитани ЛП от мен");
