#pragma once

#include <QString>

// The patient handed over by another program: the integration server reads it from a request, the main
// window passes it to the prescription editor, which looks the patient up by `idn` and otherwise fills its
// patient fields from it.
struct TAddRecipeParams
{
    int idnType = 0;
    QString idn;
    QString name;
    QString middleName;
    QString surname;
    QString birthDate;
    int gender = 0;
    QString countryCode;
    QString area;
    QString city;
    QString address;
};
