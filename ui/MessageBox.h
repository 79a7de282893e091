#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

// The application's message boxes with Bulgarian button captions. Tests answer them in advance
// (SetNextAnswer) instead of clicking; in an unattended run (ui/Interaction.h) no box is shown at all:
// the text goes to the standard error stream and the default answer is taken.
namespace TMessageBox {

QMessageBox::StandardButton Information(QWidget* parent, const QString& text);
QMessageBox::StandardButton Warning(QWidget* parent, const QString& text);
QMessageBox::StandardButton Error(QWidget* parent, const QString& text);
// Yes / No question; No is the default answer.
QMessageBox::StandardButton Question(QWidget* parent, const QString& text);

// The next box shown is not shown: it answers `answer` at once.
void SetNextAnswer(QMessageBox::StandardButton answer);
// The texts of the boxes shown (or answered in advance) since the last call; for tests.
QStringList TakeShownTexts();

} // namespace TMessageBox

// A confirmation box with the buttons Yes and No; true exactly when Yes is chosen.
bool Confirm(const QString& message);
