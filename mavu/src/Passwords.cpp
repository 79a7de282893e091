/*
 * Keeps per-file passwords and ask-once bookkeeping in process-wide maps behind one mutex. Ask
 * marks the file in gAsked before prompting, prompts outside the lock, and unmarks it on any
 * answer, so only a cancel leaves the file marked. SetPromptForTests swaps the prompt and clears
 * both maps.
 */
#include "mavu/src/Passwords.h"

#include "mavu/src/GuiThread.h"

#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <map>
#include <mutex>
#include <set>

namespace mavu {

namespace {

std::mutex gMutex;
// Keyed by the path string exactly as given, so two spellings of one file are separate entries.
std::map<QString, QByteArray> gPasswords;
// Files being prompted for or cancelled; a second Ask for these returns nullopt.
std::set<QString> gAsked;
TPasswordCache::TPrompt gTestPrompt;

std::optional<QString> AskWithDialog(const QString& file)
{
    std::optional<QString> answer;
    RunOnGuiThread([&] {
        bool ok = false;
        const QString text = QInputDialog::getText(
            nullptr, QStringLiteral("Сертификати"),
            QStringLiteral("Парола за файла със сертификата „%1“:").arg(QFileInfo(file).fileName()),
            QLineEdit::Password, QString(), &ok);
        // An accepted empty field yields an empty string, not nullopt.
        if (ok)
            answer = text;
    });
    return answer;
}

} // namespace

std::optional<QByteArray> TPasswordCache::Remembered(const QString& file)
{
    std::lock_guard lock(gMutex);
    const auto it = gPasswords.find(file);
    if (it == gPasswords.end())
        return std::nullopt;
    return it->second;
}

void TPasswordCache::Remember(const QString& file, const QByteArray& password)
{
    std::lock_guard lock(gMutex);
    gPasswords[file] = password;
}

std::optional<QByteArray> TPasswordCache::Ask(const QString& file)
{
    // Nobody to ask: not even a test's stand-in answers, and the file is not marked as asked.
    if (DialogsTurnedOff())
        return std::nullopt;
    TPrompt prompt;
    {
        std::lock_guard lock(gMutex);
        if (!gAsked.insert(file).second)
            return std::nullopt;
        // Copied so the prompt runs without holding gMutex while the user answers.
        prompt = gTestPrompt;
    }
    const std::optional<QString> answer = prompt ? prompt(file) : AskWithDialog(file);
    if (!answer)
        return std::nullopt;
    {
        // A wrong answer may be corrected at a later call.
        std::lock_guard lock(gMutex);
        gAsked.erase(file);
    }
    // Nothing is stored here; the caller decides whether to Remember it.
    return answer->toUtf8();
}

void TPasswordCache::SetPromptForTests(TPrompt prompt)
{
    std::lock_guard lock(gMutex);
    gTestPrompt = std::move(prompt);
    gPasswords.clear();
    gAsked.clear();
}

} // namespace mavu
