/*
 * Keeps an INI file in memory as a list of lines, each classed as a section header, a key line or
 * other text. Each line keeps its raw text, so unchanged lines are written back as read. The
 * constructor parses the whole file once. Lookups scan the list for the first header whose name
 * matches regardless of case, then for keys up to the next header. Writes edit the list in place,
 * and nothing reaches the disk until UpdateFile serializes it with CR LF line ends through a
 * QSaveFile.
 */
#include "IniFile.h"

#include "Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

namespace {

bool SameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

std::optional<int> ParseIniInteger(const QString& text)
{
    bool ok = false;
    // toInt fails on overflow as well as on non-digits, so "2147483648" gives nullopt and
    // ReadInteger falls back to its default.
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

TIniFile::TIniFile(QString fileName) : fFileName(std::move(fileName))
{
    QFile file(fFileName);
    fExisted = file.exists();
    // A missing file is not unreadable: it starts empty, and UpdateFile may create it. Only a file
    // that exists but cannot be opened blocks writing.
    if (!file.open(QIODevice::ReadOnly)) {
        fUnreadable = fExisted;
        return;
    }
    // Exactly one optional byte-order mark: it is written back as it came. Further marks (some editors stack them)
    // are characters of the first line, kept as they are.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    // ConvertInitialBom keeps a leading mark in the text as U+FEFF instead of dropping it, which
    // is what lets the next line detect it.
    QString text = utf8.decode(file.readAll());
    fByteOrderMark = text.startsWith(QChar(0xFEFF));
    if (fByteOrderMark)
        text.remove(0, 1);
    // Splitting on LF and chopping a trailing CR accepts both LF and CR LF files; either kind is
    // written back with CR LF.
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString raw = lines[i];
        if (raw.endsWith(u'\r'))
            raw.chop(1);
        // A file ending with a line break yields an empty last piece; dropping it keeps each
        // rewrite from adding a blank line.
        if (i == lines.size() - 1 && raw.isEmpty())
            break; // the final line end
        Line line;
        line.raw = raw;
        const QString trimmed = raw.trimmed();
        if (trimmed.startsWith(u'[') && trimmed.endsWith(u']')) {
            line.kind = Line::Section;
            // Blanks inside the brackets are trimmed, so "[ a ]" is section "a"; "[]" gives an
            // empty section name.
            line.section = trimmed.mid(1, trimmed.size() - 2).trimmed();
        } else if (!trimmed.startsWith(u';') && trimmed.contains(u'=')) {
            // Only the first '=' splits, so "k=a=b" has the value "a=b". Lines starting with ';'
            // never become keys, even when they contain '='.
            const qsizetype eq = trimmed.indexOf(u'=');
            line.kind = Line::Key;
            line.key = trimmed.left(eq).trimmed();
            line.value = trimmed.mid(eq + 1).trimmed();
            // A line such as "=x" has no key and is kept as plain text.
            if (line.key.isEmpty())
                line.kind = Line::Other;
        }
        fLines.push_back(std::move(line));
    }
}

// Returns the first match. Keys under a later header of the same name are never found by FindKey,
// though ReadSections lists that header again.
int TIniFile::FindSection(const QString& section) const
{
    for (size_t i = 0; i < fLines.size(); ++i)
        if (fLines[i].kind == Line::Section && SameName(fLines[i].section, section))
            return static_cast<int>(i);
    return -1;
}

int TIniFile::FindKey(const QString& section, const QString& key) const
{
    const int start = FindSection(section);
    if (start < 0)
        return -1;
    // The search ends at the next header, so a key is found only in its own section; keys before
    // any header are never found.
    for (size_t i = static_cast<size_t>(start) + 1; i < fLines.size(); ++i) {
        if (fLines[i].kind == Line::Section)
            break;
        if (fLines[i].kind == Line::Key && SameName(fLines[i].key, key))
            return static_cast<int>(i);
    }
    return -1;
}

bool TIniFile::SectionExists(const QString& section) const
{
    return FindSection(section) >= 0;
}

bool TIniFile::ValueExists(const QString& section, const QString& key) const
{
    return FindKey(section, key) >= 0;
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& defaultValue) const
{
    const int i = FindKey(section, key);
    return i < 0 ? defaultValue : fLines[static_cast<size_t>(i)].value;
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int defaultValue) const
{
    const int i = FindKey(section, key);
    if (i < 0)
        return defaultValue;
    return ParseIniInteger(fLines[static_cast<size_t>(i)].value).value_or(defaultValue);
}

QStringList TIniFile::ReadSection(const QString& section) const
{
    QStringList keys;
    const int start = FindSection(section);
    if (start < 0)
        return keys;
    for (size_t i = static_cast<size_t>(start) + 1; i < fLines.size() && fLines[i].kind != Line::Section; ++i)
        if (fLines[i].kind == Line::Key)
            keys << fLines[i].key;
    return keys;
}

QStringList TIniFile::ReadSections() const
{
    QStringList sections;
    for (const Line& line : fLines)
        if (line.kind == Line::Section)
            sections << line.section;
    return sections;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    const int existing = FindKey(section, key);
    if (existing >= 0) {
        fLines[static_cast<size_t>(existing)].value = value;
        // Clearing raw makes UpdateFile write key=value afresh, using the key's spelling from the
        // file rather than the caller's.
        fLines[static_cast<size_t>(existing)].raw.clear();
        return;
    }
    Line keyLine;
    keyLine.kind = Line::Key;
    keyLine.key = key;
    keyLine.value = value;
    int start = FindSection(section);
    // A missing section is appended, together with its key, at the end of the file.
    if (start < 0) {
        Line header;
        header.kind = Line::Section;
        header.section = section;
        fLines.push_back(header);
        fLines.push_back(keyLine);
        return;
    }
    // After the last key of the section (blank lines and comments at its end stay below the new key).
    size_t insertAt = static_cast<size_t>(start) + 1;
    for (size_t i = insertAt; i < fLines.size() && fLines[i].kind != Line::Section; ++i)
        if (fLines[i].kind == Line::Key)
            insertAt = i + 1;
    fLines.insert(fLines.begin() + static_cast<std::ptrdiff_t>(insertAt), keyLine);
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value)
{
    WriteString(section, key, QString::number(value));
}

void TIniFile::UpdateFile() const
{
    // Writing what little we know over a file we could not read would lose all its other settings.
    if (fUnreadable)
        throw EOSError(QStringLiteral("Файлът %1 не може да бъде прочетен.").arg(fFileName));
    QString text;
    for (const Line& line : fLines) {
        switch (line.kind) {
        case Line::Section:
            text += line.raw.isEmpty() ? QStringLiteral("[%1]").arg(line.section) : line.raw;
            break;
        case Line::Key:
            text += line.raw.isEmpty() ? line.key + u'=' + line.value : line.raw;
            break;
        case Line::Other:
            text += line.raw;
            break;
        }
        text += QStringLiteral("\r\n");
    }
    // The result of mkpath is not checked here: a folder that cannot be made shows up as the open
    // below failing.
    QDir().mkpath(QFileInfo(fFileName).absolutePath());
    if (fByteOrderMark)
        text.prepend(QChar(0xFEFF));
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the old file intact.
    QSaveFile file(fFileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
        throw EOSError(QStringLiteral("Не може да се запише файлът %1: %2").arg(fFileName, file.errorString()));
}
