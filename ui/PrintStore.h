#pragma once

// What printing a stored prescription reads from the database, apart from the report: its header and its medicine
// lines.

#include <QDate>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <vector>

// One medicine line as WHITE_RECIPES_ITEMS holds it: every column under its own name, in the table's order; and
// what the medicine table says of its medicine (empty when the table lacks it).
struct TPrintLine
{
    QStringList Names;
    QVariantList Values;
    QString MedicineForm;     // MEDICINE.FORM, e.g. "таблетка"
    QString MedicineStrength; // MEDICINE.QUANTITY, e.g. "500 mg"
    bool Divisible = false;   // prescribed by the piece rather than by the package

    // The column of that name; null when the line has none.
    QVariant Value(const QString& name) const;
};

// What a prescription's header adds to the tree's record on paper.
struct TPrintHeader
{
    int Number = 0; // NOMBER, the doctor's own number
    QDate IssueDate;
    int Dispensings = 1; // REPEAT_COUNTER
    int IdnType = 0;     // CL004 key: 1 ЕГН, 2 ЛНЧ, ...
    QString Idn;
    QDate BirthDate;
    QString Note; // NOTE, the doctor's instructions
};

// The medicine lines of the prescription. A failing statement is written to the SQL error log and raises EError
// "Лекарствата на рецептата не могат да бъдат прочетени:" with the reason on the next line.
std::vector<TPrintLine> ReadPrintLines(int prescriptionId);

// The header of the prescription; the empty header when there is no such row. A failing statement is written to the
// SQL error log and raises EError "Рецептата не може да бъде прочетена:" with the reason on the next line.
TPrintHeader ReadPrintHeader(int prescriptionId);
