#include "Printing.h"

// Filled in by the printing work; the signatures above are what the windows call.
void Print(const QString&, const QString&, const QVariantList&, const TLoadRecord&, QWidget*)
{
}

void ExportPdf(const QString&, const QString&, const QVariantList&, const TLoadRecord&, const QString&)
{
}
