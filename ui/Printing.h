#pragma once

#include "LoadRecord.h"

#include <QString>
#include <QVariantList>

class QWidget;

// Printing a stored prescription on plain paper. The template is an HTML file with the report's variables
// and its repeated part of medicine lines; `sql` selects the lines (its `?` placeholders take `sqlParams`),
// `record` is the prescription row of the main window's tree; the doctor's data come from the current user.
// A missing template or a failing query raises EError and shows nothing.
//
// Print shows the prepared report in the print preview (print, zoom, pages, page setup).
void Print(const QString& templateFile, const QString& sql, const QVariantList& sqlParams, const TLoadRecord& record,
           QWidget* parent = nullptr);
// ExportPdf writes the same report to the PDF file `pdfFile`.
void ExportPdf(const QString& templateFile, const QString& sql, const QVariantList& sqlParams,
               const TLoadRecord& record, const QString& pdfFile);
