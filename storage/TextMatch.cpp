#include "storage/TextMatch.h"

#include <QLocale>
#include <cstring>

QString UpperText(const QString& text)
{
    return QLocale().toUpper(text);
}

bool ContainsText(QStringView text, QStringView part) noexcept
{
    const qsizetype partSize = part.size();
    if (partSize == 0)
        return true;
    const qsizetype last = text.size() - partSize;
    if (last < 0)
        return false;
    // Row texts are short (a few hundred characters): jumping between occurrences of the first character
    // with Qt's vectorised character scan and comparing the rest in place beats a general search here.
    const QChar first = part.front();
    const QChar* const begin = text.data();
    const QChar* const rest = part.data() + 1;
    const size_t restBytes = size_t(partSize - 1) * sizeof(QChar);
    qsizetype at = 0;
    while (at <= last) {
        at = text.indexOf(first, at);
        if (at < 0 || at > last)
            return false;
        if (std::memcmp(begin + at + 1, rest, restBytes) == 0)
            return true;
        ++at;
    }
    return false;
}
