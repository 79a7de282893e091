/*
 * Every updater message box goes through one static entry point. Show first records the text, then
 * answers from the test queue, then by the unattended rule, and only otherwise opens a modal
 * QMessageBox with Bulgarian button captions.
 */
#include "NovaupDialogs.h"

#include <QAbstractButton>

// Pads short texts so that boxes keep a similar height: "A" becomes "\nA\n", "A\nB" becomes
// "A\nB\n", and three or more lines stay as they are.
QString TNovaupDialogs::Layout(const QString& text)
{
    const qsizetype lines = text.count(u'\n') + 1;
    if (lines == 1)
        return QStringLiteral("\n") + text + QStringLiteral("\n");
    if (lines == 2)
        return text + QStringLiteral("\n");
    return text;
}

QMessageBox::StandardButton TNovaupDialogs::Show(QWidget* parent, TKind kind, const QString& text,
                                                 QMessageBox::StandardButtons buttons)
{
    // The text is recorded before any answer is given, so Shown() also lists queued and unattended
    // boxes.
    sShown.append(text);
    if (!sAnswers.isEmpty())
        return sAnswers.takeFirst();
    if (sUnattended) {
        // Yes is preferred over Ok; a box offering neither, such as No|Cancel, gets NoButton.
        for (const QMessageBox::StandardButton first : {QMessageBox::Yes, QMessageBox::Ok})
            if (buttons.testFlag(first))
                return first;
        return QMessageBox::NoButton;
    }
    // Indexed by TKind, so the order must match the enum's.
    static const QMessageBox::Icon icons[] = {QMessageBox::Warning, QMessageBox::Critical, QMessageBox::Information,
                                              QMessageBox::Question};
    QMessageBox box(icons[kind], QStringLiteral("Съветник \"Zorvik\""), Layout(QString(text).remove(u'\r')), buttons,
                    parent);
    const std::pair<QMessageBox::StandardButton, const char*> captions[] = {
        {QMessageBox::Yes, "&Да"},
        {QMessageBox::No, "&Не"},
        {QMessageBox::Ok, "&Потвърди"},
        {QMessageBox::Cancel, "&Откажи"},
        {QMessageBox::Abort, "От&мени"},
        {QMessageBox::Retry, "Повто&ри"},
        {QMessageBox::Ignore, "&Игнорирай"},
        {QMessageBox::YesToAll, "Да на всички"},
        {QMessageBox::NoToAll, "Не на всички"},
        {QMessageBox::Help, "П&омощ"},
    };
    for (const auto& [button, caption] : captions)
        if (QAbstractButton* b = box.button(button))
            b->setText(QString::fromUtf8(caption));
    return static_cast<QMessageBox::StandardButton>(box.exec());
}
