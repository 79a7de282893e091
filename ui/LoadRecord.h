#pragma once

#include <QString>

// What a row of the main window's prescription tree stands for.
enum class TTreeRowKind
{
    Prescription,
    Line, // a medicine line, shown under its prescription
};

// One row of the main window's prescription tree: a prescription, or one of its medicine lines. PrescriptionID is
// the prescription's ID in both (a line's is the prescription it belongs to); LineID is the line's item ID and 0 for
// a prescription. Printing reads a prescription row.
struct TLoadRecord
{
    TTreeRowKind Kind = TTreeRowKind::Line;
    int PrescriptionID = 0;
    int LineID = 0;
    QString Date;
    QString NRN;
    QString IDN;
    QString Patient;
    QString Address;
    int Age = 0;
    int Status = 0;
    QString StatusDescription;
    QString Supplements;

    bool IsPrescription() const noexcept { return Kind == TTreeRowKind::Prescription; }
};
