#pragma once

#include "LoadRecord.h"
#include "PrintStore.h"

#include <QString>
#include <vector>

class QWidget;

// Printing a stored prescription on plain paper. The template is an HTML file with the report's variables and its
// repeated part of medicine lines; the doctor's data come from the application's session. Numbers on paper are in
// Bulgarian form (PrintedNumberText) and each line's dosage is the sentence the national system receives, rendered for
// paper. A missing or malformed template raises EError and shows nothing.

// What one printout shows: the prescription row of the main window's tree, its header and its medicine lines.
struct TPrintout
{
    TLoadRecord Record;
    TPrintHeader Header;
    std::vector<TPrintLine> Lines;
};

// The header and the lines of the record's prescription (ReadPrintHeader, ReadPrintLines).
TPrintout ReadPrintout(const TLoadRecord& record);

// Print shows the prepared report in the print preview (print, zoom, pages, page setup, "Експорт в PDF" and
// "Запис", which both write the PDF to a file the user chooses; ProposedPdfFile is proposed).
void Print(const QString& templateFile, const TPrintout& printout, QWidget* parent = nullptr);
// ExportPdf writes the same report to the PDF file `pdfFile`.
void ExportPdf(const QString& templateFile, const TPrintout& printout, const QString& pdfFile);

// "Рецепта-<НРН, or the number before an issue>-<issue date as yyyy-MM-dd>.pdf" in the user's documents folder.
QString ProposedPdfFile(const TPrintout& printout);

// The medicine of a line without the dosage suffix the editor appends to a description ("; D. 2; S. 3 x 1"): on
// paper the dosage is printed once, as a sentence.
QString MedicineWithoutDosageSuffix(const QString& description);
