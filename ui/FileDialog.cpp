/*
 * Wraps the save-file dialog for tests and unattended runs. Each call first records its proposed
 * name for TakeProposedNames, then uses a queued answer once if there is one, answers empty text
 * when unattended, and otherwise shows Qt's dialog.
 */
#include "ui/FileDialog.h"

#include "ui/Interaction.h"

#include <QApplication>
#include <QFileDialog>
#include <optional>

namespace {

std::optional<QString> gNextFileName;
QStringList gProposedNames;

template <class TShow> QString Answer(const QString& proposed, TShow show)
{
    gProposedNames << proposed;
    // std::exchange hands back the queued name and empties the slot in one step.
    if (gNextFileName)
        return *std::exchange(gNextFileName, std::nullopt);
    if (IsUnattended())
        return {};
    return show();
}

} // namespace

namespace TFileDialog {

QString GetSaveFileName(QWidget* parent, const QString& caption, const QString& proposedFile, const QString& filter)
{
    return Answer(proposedFile, [&] { return QFileDialog::getSaveFileName(parent, caption, proposedFile, filter); });
}

void SetNextFileName(const QString& fileName)
{
    gNextFileName = fileName;
}

QStringList TakeProposedNames()
{
    return std::exchange(gProposedNames, {});
}

} // namespace TFileDialog
