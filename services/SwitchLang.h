#pragma once

class QObject;

// Keyboard layout switching for input fields. A field given to UseBulgarianKeyboard switches to the
// Bulgarian layout of the settings when it gets the focus and back to the default layout when it loses it;
// UseSwitchKeyboard does the same with the default (search) layout. Where the platform cannot switch
// layouts the hooks do nothing.
void UseBulgarianKeyboard(QObject* field);
void UseSwitchKeyboard(QObject* field);
