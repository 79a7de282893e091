#pragma once

#include <QString>

// Qt's own texts (the buttons of its dialogs, the print preview and the file dialog) in Bulgarian: Qt's translation
// catalogue "qtbase_bg" from the application folder's translations/ when it ships one, otherwise from Qt's
// translations folder (Debian package qt6-translations-l10n). Installed once on the running application; answers
// whether a catalogue was found. Without one Qt speaks English and nothing else changes.
bool InstallQtTranslations();

// The catalogue InstallQtTranslations loaded; empty when none was found.
QString QtTranslationsFile();
