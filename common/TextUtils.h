#pragma once

#include <QString>
#include <QStringList>

// The sender kind for a doctor's speciality code: "2" for the listed hospital specialities, otherwise "1".
QString InterpretSpecialityAsSender(const QString& specialityCode);

// text without every character listed in characters (each entry one character), order kept.
QString StripChars(const QString& text, const QStringList& characters);

// Position of the first entry of list that is the same text as text (with case, locale-aware), or -1.
int IndexText(const QString& text, const QStringList& list);
int AnsiIndexStr(const QString& text, const QStringList& list);

// A settlement as the settlement picker shows it.
struct TEkatteShortInfo
{
    QString fName;
    QString Ekatte;
    QString Area;
    QString Municipality;
    QString PopulatePlace;

    // fName gets the whole text; PopulatePlace, Municipality and Area the first three comma-separated parts,
    // trimmed (missing parts are empty); Ekatte stays empty.
    static TEkatteShortInfo FromText(const QString& text);
};
