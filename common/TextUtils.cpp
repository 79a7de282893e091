/*
 * Small text helpers: a speciality-code lookup, character stripping, list lookup by locale-aware
 * equality, and splitting a comma-separated settlement line into its parts.
 */
#include "common/TextUtils.h"

QString InterpretSpecialityAsSender(const QString& specialityCode)
{
    static const QStringList hospitalCodes = {
        QStringLiteral("1080"), QStringLiteral("2080"), QStringLiteral("2081"), QStringLiteral("2062"),
        QStringLiteral("2082"), QStringLiteral("2083"), QStringLiteral("2084"), QStringLiteral("2085"),
        QStringLiteral("2086"), QStringLiteral("2077"), QStringLiteral("2087"), QStringLiteral("2078"),
        QStringLiteral("2079"), QStringLiteral("3088"), QStringLiteral("2130"), QStringLiteral("2131"),
        QStringLiteral("2133"), QStringLiteral("2134"), QStringLiteral("2136"), QStringLiteral("2127"),
        QStringLiteral("2129"),
    };
    // Exact, case-sensitive match against the fixed list; any other text, empty included, gives
    // "1".
    return hospitalCodes.contains(specialityCode, Qt::CaseSensitive) ? QStringLiteral("2") : QStringLiteral("1");
}

QString StripChars(const QString& text, const QStringList& characters)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        bool listed = false;
        // Entries that are not exactly one character never match, so they remove nothing.
        for (const QString& entry : characters)
            if (entry.size() == 1 && entry.front() == c) {
                listed = true;
                break;
            }
        if (!listed)
            result += c;
    }
    return result;
}

int AnsiIndexStr(const QString& text, const QStringList& list)
{
    for (qsizetype i = 0; i < list.size(); ++i)
        if (QString::localeAwareCompare(text, list[i]) == 0)
            return static_cast<int>(i);
    return -1;
}

int IndexText(const QString& text, const QStringList& list)
{
    return AnsiIndexStr(text, list);
}

TEkatteShortInfo TEkatteShortInfo::FromText(const QString& text)
{
    TEkatteShortInfo info;
    info.fName = text;
    const QStringList parts = text.split(u',');
    // Missing parts give empty text and parts past the third are ignored: "A, B" yields
    // PopulatePlace "A", Municipality "B" and an empty Area.
    const auto part = [&parts](qsizetype i) { return i < parts.size() ? parts[i].trimmed() : QString(); };
    info.PopulatePlace = part(0);
    info.Municipality = part(1);
    info.Area = part(2);
    return info;
}
