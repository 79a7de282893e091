/*
 * Keyboard helpers applied to a whole window. ClickButtonsOnEnter installs one shared filter, a
 * child of the window, that makes Enter press the focused push button. AssignMnemonics first
 * collects the letters already used by buttons and check boxes, then gives each button without one
 * the first free letter of its caption, in Tab order. NameFieldsByLabels sets each unnamed buddy
 * field's accessible name from its label text.
 */
#include "ui/KeyboardNavigation.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QWidget>

namespace {

// Presses the focused button on Enter; a child of the window, so it goes with it.
class TEnterClicksButton : public QObject
{
public:
    explicit TEnterClicksButton(QObject* parent) : QObject(parent)
    {
        // ClickButtonsOnEnter finds an existing filter by this name, so a window keeps only one.
        setObjectName(QStringLiteral("enterClicksButton"));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // The keypad flag is ignored, so keypad Enter counts as plain Enter.
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        auto* button = qobject_cast<QPushButton*>(watched);
        if (!enter || modifiers != Qt::NoModifier || !button || !button->isEnabled())
            return false;
        button->click();
        // Consuming the key keeps the dialog from also pressing its default button.
        return true;
    }
};

// The letter after the first single '&' of a caption; null when there is none.
QChar MnemonicOf(const QString& caption)
{
    // A trailing '&' has no letter after it, and "&&" is skipped as an escaped ampersand. Example:
    // "Save && &Close" gives 'c'.
    for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
        if (caption.at(i) != u'&')
            continue;
        if (caption.at(i + 1) == u'&') {
            ++i;
            continue;
        }
        return caption.at(i + 1).toLower();
    }
    return {};
}

// The window's buttons and check boxes in the order Tab visits them (hidden ones too), then any others.
QList<QAbstractButton*> ButtonsInFocusOrder(QWidget* window)
{
    QList<QAbstractButton*> buttons;
    QSet<QAbstractButton*> seen;
    QWidget* w = window;
    // The focus chain is circular: the walk stops when it comes back to the window or the chain
    // breaks.
    do {
        auto* button = qobject_cast<QAbstractButton*>(w);
        if ((qobject_cast<QPushButton*>(w) || qobject_cast<QCheckBox*>(w)) && !seen.contains(button)) {
            buttons << button;
            seen.insert(button);
        }
        w = w->nextInFocusChain();
    } while (w && w != window);
    // Buttons outside the focus chain are added after it, in findChildren order.
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if ((qobject_cast<QPushButton*>(button) || qobject_cast<QCheckBox*>(button)) && !seen.contains(button))
            buttons << button;
    }
    return buttons;
}

} // namespace

QString WithoutMnemonic(const QString& caption)
{
    QString text;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        // Each '&' with a following character is dropped and that character is kept, so "&&"
        // becomes "&" and a trailing '&' stays. Example: "&File && Exit" gives "File & Exit".
        if (caption.at(i) == u'&' && i + 1 < caption.size())
            ++i;
        text += caption.at(i);
    }
    return text;
}

void ClickButtonsOnEnter(QWidget* window)
{
    // Only direct children are searched, so a nested window's own filter is not reused.
    QObject* filter = window->findChild<QObject*>(QStringLiteral("enterClicksButton"), Qt::FindDirectChildrenOnly);
    if (!filter)
        filter = new TEnterClicksButton(window);
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        // Installed once per button, however often a window calls this.
        button->removeEventFilter(filter);
        button->installEventFilter(filter);
    }
}

void AssignMnemonics(QWidget* window)
{
    const QList<QAbstractButton*> buttons = ButtonsInFocusOrder(window);
    QSet<QChar> taken;
    for (QAbstractButton* button : buttons) {
        // Letters are compared in lower case, so 'S' and 's' clash.
        const QChar existing = MnemonicOf(button->text());
        if (!existing.isNull())
            taken.insert(existing);
    }
    for (QAbstractButton* button : buttons) {
        const QString caption = button->text();
        if (caption.isEmpty() || !MnemonicOf(caption).isNull())
            continue;
        // The first free letter gets the '&'. Example: with "Save" and then "Send", 's' goes to
        // the first as "&Save" and the second becomes "S&end". With no free letter the caption
        // stays unchanged.
        for (qsizetype i = 0; i < caption.size(); ++i) {
            const QChar c = caption.at(i);
            if (c == u'&') { // an escaped "&&" is text, not a mnemonic
                ++i;
                continue;
            }
            if (!c.isLetter() || taken.contains(c.toLower()))
                continue;
            taken.insert(c.toLower());
            QString marked = caption;
            marked.insert(i, u'&');
            button->setText(marked);
            break;
        }
    }
}

void NameFieldsByLabels(QWidget* window)
{
    for (QLabel* label : window->findChildren<QLabel*>()) {
        QWidget* field = label->buddy();
        // A field that already has an accessible name keeps it.
        if (!field || !field->accessibleName().isEmpty())
            continue;
        QString name = WithoutMnemonic(label->text()).simplified();
        // Trailing colons are dropped: "&Name:" becomes "Name".
        while (name.endsWith(u':'))
            name.chop(1);
        field->setAccessibleName(name.trimmed());
    }
}
