#pragma once

#include <QString>

class QAbstractButton;
class QWidget;

// What makes a window usable without the mouse and readable by a screen reader. Each window calls these once it
// has built its controls.

// Enter (and the keypad's Enter) on a focused push button presses it, as Space does. Buttons of the window are never
// "default" buttons: Enter in a field keeps meaning "next field".
void ClickButtonsOnEnter(QWidget* window);

// Gives every push button and check box of the window that has no mnemonic yet one of its own: the first letter of
// its caption not yet taken in the window (letter case ignored), in the order of the focus chain. Captions that
// already carry a mnemonic keep it and reserve its letter.
void AssignMnemonics(QWidget* window);

// Every field that a label names (the label's buddy) gets the label's text as its accessible name, unless it has
// one already; the label's own mnemonic marker and a trailing colon are left out.
void NameFieldsByLabels(QWidget* window);

// The caption without its mnemonic marker ("&&" stays one "&").
QString WithoutMnemonic(const QString& caption);
