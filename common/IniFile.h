#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// An INI text file of [sections] and key=value lines, read and written the way the Windows
// private-profile functions do: section and key names compare without regard to case, integers are
// decimal, lines that are neither a section nor a key=value pair are kept as they are.
// The file is read once when the object is made; changes are written back by UpdateFile().
// Text is UTF-8.
class TIniFile
{
public:
    explicit TIniFile(QString fileName);

    // Whether the file existed when it was read.
    bool Existed() const { return fExisted; }

    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    QString ReadString(const QString& section, const QString& key, const QString& defaultValue = {}) const;
    // The value read as a decimal 32-bit integer (optional sign, surrounding blanks allowed);
    // defaultValue when the key is missing or the text is not such a number.
    int ReadInteger(const QString& section, const QString& key, int defaultValue) const;
    QStringList ReadSection(const QString& section) const; // the keys of a section, in file order
    QStringList ReadSections() const;

    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);

    // Writes the file (creating its folder when needed). Throws EOSError when it cannot.
    void UpdateFile() const;

private:
    struct Line
    {
        QString raw;     // the line as read (unused for lines written by us)
        QString section; // for a section header: its name
        QString key;     // for a key line: its name
        QString value;
        enum Kind
        {
            Other,
            Section,
            Key
        } kind = Other;
    };

    int FindSection(const QString& section) const;
    int FindKey(const QString& section, const QString& key) const;

    QString fFileName;
    bool fExisted = false;
    bool fUnreadable = false;    // existed but could not be read: never overwritten
    bool fByteOrderMark = false; // the file began with one; it is written back
    std::vector<Line> fLines;
};

// Reads a decimal 32-bit integer the way the settings files need it; nullopt when the text is not one.
std::optional<int> ParseIniInteger(const QString& text);
