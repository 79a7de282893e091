/*
 * Every box goes through Show, which records the text and then takes the first answer it can. A
 * queued test answer comes first; in an unattended run the text is printed to stderr and the
 * default button returned. Only otherwise is a modal QMessageBox run, with its Yes, No and OK
 * captions replaced. The four public kinds differ only in icon, buttons and default.
 */
#include "MessageBox.h"

#include "ui/Interaction.h"

#include <QApplication>
#include <QPushButton>
#include <cstdio>
#include <optional>

namespace {

// Holds one answer at most; a second SetNextAnswer before the next box replaces the first.
std::optional<QMessageBox::StandardButton> gNextAnswer;
QStringList gShownTexts;

QMessageBox::StandardButton Show(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                 QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    // Recorded before either shortcut, so tests also see texts that were answered in advance or
    // printed unattended.
    gShownTexts << text;
    if (gNextAnswer) {
        const auto answer = *gNextAnswer;
        // Used once: the box after this one is handled normally again.
        gNextAnswer.reset();
        return answer;
    }
    if (IsUnattended()) {
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
        return defaultButton;
    }
    QMessageBox box(icon, QApplication::applicationName(), text, buttons, parent);
    box.setDefaultButton(defaultButton);
    if (auto* yes = box.button(QMessageBox::Yes))
        yes->setText(QStringLiteral("Да"));
    if (auto* no = box.button(QMessageBox::No))
        no->setText(QStringLiteral("Не"));
    if (auto* ok = box.button(QMessageBox::Ok))
        ok->setText(QStringLiteral("OK"));
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace

namespace TMessageBox {

QMessageBox::StandardButton Information(QWidget* parent, const QString& text)
{
    return Show(parent, QMessageBox::Information, text, QMessageBox::Ok, QMessageBox::Ok);
}

QMessageBox::StandardButton Warning(QWidget* parent, const QString& text)
{
    return Show(parent, QMessageBox::Warning, text, QMessageBox::Ok, QMessageBox::Ok);
}

QMessageBox::StandardButton Error(QWidget* parent, const QString& text)
{
    return Show(parent, QMessageBox::Critical, text, QMessageBox::Ok, QMessageBox::Ok);
}

QMessageBox::StandardButton Question(QWidget* parent, const QString& text)
{
    return Show(parent, QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
}

void SetNextAnswer(QMessageBox::StandardButton answer)
{
    gNextAnswer = answer;
}

QStringList TakeShownTexts()
{
    // Returns the collected texts and empties the list in one step.
    return std::exchange(gShownTexts, {});
}

} // namespace TMessageBox

bool Confirm(const QString& message)
{
    // With no active window the box is shown without a parent.
    return TMessageBox::Question(QApplication::activeWindow(), message) == QMessageBox::Yes;
}
