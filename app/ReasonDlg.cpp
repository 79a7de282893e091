/*
 * Asks for a cancellation reason in a dialog laid out in code at a base size of 410×344, which
 * resizeEvent stretches to the current window. The static Ask is the entry point. It first uses up
 * a reason preset by SetNextReason. Otherwise, when unattended, it only announces the dialog and
 * answers empty. Otherwise it runs the dialog modally and answers Reason. The preset lives in one
 * function-local slot shared by every call.
 */
#include "app/ReasonDlg.h"

#include "ui/Interaction.h"
#include "ui/KeyboardNavigation.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <optional>

namespace {

// A single slot for the whole process. Ask empties it as it reads it, so each preset serves at
// most one Ask.
std::optional<QString>& NextReason()
{
    static std::optional<QString> next;
    return next;
}

} // namespace

TReasonDlg::TReasonDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ReasonDlg"));
    setWindowTitle(QStringLiteral("Анулиране на Е-рецептата."));
    resize(410, 344);
    // The minimum equals the base size, so dw and dh in resizeEvent never go below zero.
    setMinimumSize(410, 344);
    fLabel = new QLabel(QStringLiteral("Причина"), this);
    fLabel->setObjectName(QStringLiteral("lblReason"));
    QFont bold = fLabel->font();
    bold.setBold(true);
    fLabel->setFont(bold);
    fLabel->move(10, 10);
    fReason = new QPlainTextEdit(this);
    fReason->setObjectName(QStringLiteral("edReason"));
    fConfirm = new QPushButton(QStringLiteral("Потвърди"), this);
    fConfirm->setObjectName(QStringLiteral("btnConfirm"));
    fConfirm->setFlat(true);
    fCancel = new QPushButton(QStringLiteral("Откажи"), this);
    fCancel->setObjectName(QStringLiteral("btnCancel"));
    fCancel->setFlat(true);
    connect(fConfirm, &QPushButton::clicked, this, &QDialog::accept);
    connect(fCancel, &QPushButton::clicked, this, &QDialog::reject);
    // The reason is text of several lines: Enter starts a line, Tab goes on to the buttons.
    fReason->setTabChangesFocus(true);
    fLabel->setBuddy(fReason);
    NameFieldsByLabels(this);
    ClickButtonsOnEnter(this);
    AssignMnemonics(this);
}

QString TReasonDlg::LabelCaption() const
{
    return fLabel->text();
}

void TReasonDlg::SetLabelCaption(const QString& caption)
{
    fLabel->setText(caption);
}

QString TReasonDlg::Reason() const
{
    // Before exec, and after Cancel or closing the window, result() is Rejected, so the answer is
    // empty.
    return result() == QDialog::Accepted ? fReason->toPlainText() : QString();
}

void TReasonDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // The text box grows with the window; the buttons keep their distance from the lower right corner.
    const int dw = width() - 410;
    const int dh = height() - 344;
    fLabel->adjustSize();
    fReason->setGeometry(10, 30, 380 + dw, 230 + dh);
    fConfirm->setGeometry(205 + dw, 270 + dh, 90, 25);
    fCancel->setGeometry(295 + dw, 270 + dh, 90, 25);
}

QString TReasonDlg::Ask(QWidget* parent)
{
    // std::exchange clears the slot before returning. An empty preset is returned as it is, which
    // callers cannot tell apart from a cancel.
    if (std::optional<QString> next = std::exchange(NextReason(), std::nullopt))
        return *next;
    TReasonDlg dialog(parent);
    // The dialog is built before this check so that its object name can be announced even though
    // it is never shown.
    if (IsUnattended()) {
        AnnounceDialog(dialog.objectName());
        return {};
    }
    if (parent)
        dialog.move(parent->geometry().center() - dialog.rect().center());
    dialog.exec();
    return dialog.Reason();
}

void TReasonDlg::SetNextReason(const QString& reason)
{
    NextReason() = reason;
}
