#pragma once

// What printing a stored prescription reads from the database, apart from the report: its medicine lines.

#include <QStringList>
#include <QVariantList>
#include <vector>

// One medicine line as WHITE_RECIPES_ITEMS holds it: every column under its own name, in the table's order.
struct TPrintLine
{
    QStringList Names;
    QVariantList Values;
};

// The medicine lines of the prescription. A failing statement is written to the SQL error log and raises EError
// "Лекарствата на рецептата не могат да бъдат прочетени:" with the reason on the next line.
std::vector<TPrintLine> ReadPrintLines(int prescriptionId);
