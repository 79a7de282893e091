#pragma once

#include <QString>
#include <optional>

// The names inside an archive come from whoever made it. Before anything is written, each name must describe a
// place strictly below the destination folder: relative, without "..", without a drive or a device prefix.
// Both "/" and "\" count as separators (archives made on Windows use the latter).

// The entry name as a clean relative path with "/" separators ("a/b.txt"), or nothing when it would leave the
// destination folder or names no file at all ("", ".", "a/..").
std::optional<QString> SafeEntryPath(const QString& entryName);
