#pragma once

class QLabel;
class QMenu;

// Opens the help file "help/zorvik.html" of the application folder in the desktop's browser;
// shows "Липсва файлът с документацията!" when it is missing. Unattended (ui/Interaction.h) no browser is started:
// the guide announces itself as "[dialog] Help".
void OpenHelp();

// Shows the menu just under the label's lower left corner.
void OpenPopup(QLabel* label, QMenu* menu);
