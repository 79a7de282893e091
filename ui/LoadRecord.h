#pragma once

#include <QString>

// One row of the main window's prescription tree. A prescription row carries the negated prescription
// identifier and ParentID 0; a medicine row carries the item identifier and the negated prescription
// identifier as its parent. Printing reads a prescription row.
struct TLoadRecord
{
    int ID = 0;
    int ParentID = 0;
    QString Date;
    QString NRN;
    QString IDN;
    QString Patient;
    QString Address;
    int Age = 0;
    int Status = 0;
    QString StatusDescription;
    QString Supplements;
};
