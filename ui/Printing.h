#pragma once

#include "LoadRecord.h"
#include "PrintStore.h"

#include <QString>
#include <vector>

class QWidget;

// Printing a stored prescription on plain paper. The template is an HTML file with the report's variables and its
// repeated part of medicine lines; `record` is the prescription row of the main window's tree, `lines` its medicine
// lines (ReadPrintLines); the doctor's data come from the application's session. A missing or malformed template raises
// EError and shows nothing.
//
// Print shows the prepared report in the print preview (print, zoom, pages, page setup).
void Print(const QString& templateFile, const TLoadRecord& record, const std::vector<TPrintLine>& lines,
           QWidget* parent = nullptr);
// ExportPdf writes the same report to the PDF file `pdfFile`.
void ExportPdf(const QString& templateFile, const TLoadRecord& record, const std::vector<TPrintLine>& lines,
               const QString& pdfFile);
