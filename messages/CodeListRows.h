#pragma once

// Import rows of the medicine table: one class per imported code list, named "T<list>_Row" and registered by that
// name, whose published properties are filled by name from a list entry's key, description and attributes. The
// statements they produce belong to the medicine import (nomenclatures/); these classes carry the data, the
// table name and whether a one-off action runs before the rows.

#include "messages/PropertyModel.h"

#include <QString>

class TCL000_Row : public TObject
{
    ZORVIK_MAPPED_CLASS(TCL000_Row, TObject)
public:
    TCL000_Row() = default;

    QString fKey;
    QString fDescription;

    // Whether the import runs an action once before the rows of the list.
    bool ActionBeforeInsert = false;

    // Resets every published property: texts to empty, integers and floats to 0, Booleans to false.
    virtual void Initialize();
    // The table the rows are written to; empty for the base.
    virtual QString TableName() const { return {}; }
};

class TCL009_Row : public TCL000_Row
{
    ZORVIK_MAPPED_CLASS(TCL009_Row, TCL000_Row)
public:
    TCL009_Row() { ActionBeforeInsert = true; }

    QString fForm_id;
    QString fInn_code;
    QString fAtc;
    QString fForm;
    QString fPermit_number;
    QString fPermit_owner;
    QString fPackage;
    QString fIs_narcotic;
    QString fQuantity;

    QString TableName() const override { return QStringLiteral("MEDICINE"); }
};

class TCL010_Row : public TCL000_Row
{
    ZORVIK_MAPPED_CLASS(TCL010_Row, TCL000_Row)
public:
    QString fDescriptionEn;

    QString TableName() const override { return QStringLiteral("MEDICINE"); }
};

class TCL026_Row : public TCL000_Row
{
    ZORVIK_MAPPED_CLASS(TCL026_Row, TCL000_Row)
public:
    QString fDescriptionEn;
    QString fQuantity;
    QString fDivisible;
    QString fMedical_supply_list_type;
    QString fWay_of_prescribing_code;
    QString fCompletely_paid;
    QString fTarget_disease;
    QString fPrescription_type;
    QString fFlag_to_stop;
    QString fCL009;

    QString TableName() const override { return QStringLiteral("MEDICINE"); }
};
