#pragma once

#include <QString>

class QWidget;

// The application's file dialogs. Tests name the file in advance (SetNextFileName) instead of typing it; with
// an unattended run (ui/Interaction.h) no dialog is shown and the dialog counts as cancelled.
namespace TFileDialog {

// The chosen file, or empty text when cancelled. `filter` in Qt's form, e.g. "Excel ( CSV ) (*.CSV *.csv)".
QString GetSaveFileName(QWidget* parent, const QString& caption, const QString& proposedFile, const QString& filter);

// The next dialog is not shown: it answers `fileName` at once (empty text: cancelled).
void SetNextFileName(const QString& fileName);
// The proposed file names of the dialogs shown (or answered in advance) since the last call; for tests.
QStringList TakeProposedNames();

} // namespace TFileDialog
