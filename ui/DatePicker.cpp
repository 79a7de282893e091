/*
 * Shows a modal calendar dialog with Bulgarian locale and Monday as first day, and writes the
 * chosen day back into the caller's QDate. A test can queue one answer in advance with
 * SetNextPickedDate, and PickDate uses it up on its next call without showing anything. An
 * unattended run counts as cancelled. Whenever the result is false, `date` is left as it was.
 */
#include "DatePicker.h"

#include "ui/Interaction.h"

#include <QCalendarWidget>
#include <QDate>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// An answer given in advance: the outer optional says whether there is one.
std::optional<std::optional<QDate>> gNextAnswer;

} // namespace

void SetNextPickedDate(const std::optional<QDate>& answer)
{
    // Only one answer is held; a second call before PickDate replaces the first.
    gNextAnswer = answer;
}

bool PickDate(QWidget* parent, QDate& date)
{
    // An engaged outer optional means an answer is queued; it is reset before use, so only this
    // call sees it. For example, SetNextPickedDate(std::nullopt) leaves the outer optional engaged
    // with an empty inner one, so this returns false.
    if (gNextAnswer) {
        const std::optional<QDate> answer = *gNextAnswer;
        gNextAnswer.reset();
        // An invalid date given in advance counts as cancelled, as an empty answer does.
        if (!answer || !answer->isValid())
            return false;
        date = *answer;
        return true;
    }
    // The announcement comes before the unattended check, so a scripted run still sees that the
    // picker was reached.
    AnnounceDialog(QStringLiteral("DatePicker"));
    if (IsUnattended())
        return false;

    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("DatePicker"));
    dialog.setWindowTitle(QStringLiteral("Изберете дата"));
    auto* calendar = new QCalendarWidget(&dialog);
    calendar->setObjectName(QStringLiteral("Calendar"));
    calendar->setLocale(QLocale(QLocale::Bulgarian, QLocale::Bulgaria));
    calendar->setFirstDayOfWeek(Qt::Monday);
    calendar->setGridVisible(true);
    calendar->setSelectedDate(date.isValid() ? date : QDate::currentDate());
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Избери"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отказ"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(calendar);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // A double-click (or Enter) on a day chooses it.
    QObject::connect(calendar, &QCalendarWidget::activated, &dialog, &QDialog::accept);
    // `date` is written only on acceptance, whether by the button or by activating a day.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    date = calendar->selectedDate();
    return true;
}
