#pragma once

#include <QString>
#include <optional>

// The installation registration that other programs of the maker look up: the text value `path` of the
// key "SOFTWARE\Kelvaro\<name>". Kept in "Kelvaro/<name>.conf" of the machine-wide configuration folder
// (the first of $XDG_CONFIG_DIRS, /etc/xdg by default); when that folder is not writable, of the user's
// configuration folder ($XDG_CONFIG_HOME, ~/.config).

// Writes the value; throws EOSError when neither folder can take it.
void SaveInRegistry(const QString& path, const QString& name);
// The value, when the key exists and can be read; any error counts as not found.
std::optional<QString> CheckAppExistsInRegistry(const QString& name);
