#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace mavu {

// Passwords of protected PKCS#12 files and PEM keys. The user is asked at most once per file and process
// (a dialog on the GUI thread); a password that opened the file is kept in memory for the process, never
// written anywhere. A file whose dialog the user cancelled is not asked about again in this process.
class TPasswordCache
{
public:
    using TPrompt = std::function<std::optional<QString>(const QString& file)>;

    // The remembered password of a file.
    static std::optional<QByteArray> Remembered(const QString& file);
    static void Remember(const QString& file, const QByteArray& password);
    // Asks the user (or the test prompt); nullopt when cancelled, asked before, or no GUI is there to ask. With the
    // dialogs turned off (GuiThread.h) nobody is asked, the test prompt neither.
    static std::optional<QByteArray> Ask(const QString& file);

    // Tests answer the prompt themselves; an empty function restores the dialog. Also forgets everything.
    static void SetPromptForTests(TPrompt prompt);
};

} // namespace mavu
