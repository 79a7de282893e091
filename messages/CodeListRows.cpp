/*
 * Declares the property tables of the code-list row classes: each ZORVIK_PROP pairs a published
 * name, matched when an entry is read, with the field it fills. The base row also resets its
 * published values by walking the property list and setting each one by kind, so rows can be
 * reused between entries.
 */
#include "messages/CodeListRows.h"

ZORVIK_DEFINE_CLASS(TCL000_Row)
{
    return {
        ZORVIK_PROP(key, fKey),
        ZORVIK_PROP(description, fDescription),
    };
}

void TCL000_Row::Initialize()
{
    // Goes through the property descriptions rather than the fields, so every property listed in
    // the class description is reset without naming it here.
    for (const TPropInfo& p : ClassType().Properties()) {
        if (!p.published)
            continue;
        // Int32 and Int64 share setInt; an enum is reset to ordinal 0.
        switch (p.kind) {
        case TPropKind::String:
            p.setString(*this, QString());
            break;
        case TPropKind::Int32:
        case TPropKind::Int64:
            p.setInt(*this, 0);
            break;
        case TPropKind::Float:
            p.setFloat(*this, 0);
            break;
        case TPropKind::Enum:
            p.setEnum(*this, 0);
            break;
        // Child objects are left as they are; only plain values are reset.
        case TPropKind::Object:
            break;
        }
    }
}

// These names are what a list entry's attributes must be called to reach the fields.
ZORVIK_DEFINE_CLASS(TCL009_Row)
{
    return {
        ZORVIK_PROP(form_id, fForm_id),
        ZORVIK_PROP(inn_code, fInn_code),
        ZORVIK_PROP(atc, fAtc),
        ZORVIK_PROP(form, fForm),
        ZORVIK_PROP(permit_number, fPermit_number),
        ZORVIK_PROP(permit_owner, fPermit_owner),
        ZORVIK_PROP(package, fPackage),
        ZORVIK_PROP(is_narcotic, fIs_narcotic),
        ZORVIK_PROP(quantity, fQuantity),
    };
}

ZORVIK_DEFINE_CLASS(TCL010_Row)
{
    return {
        ZORVIK_PROP(DescriptionEn, fDescriptionEn),
    };
}

ZORVIK_DEFINE_CLASS(TCL026_Row)
{
    return {
        ZORVIK_PROP(DescriptionEn, fDescriptionEn),
        ZORVIK_PROP(quantity, fQuantity),
        ZORVIK_PROP(divisible, fDivisible),
        ZORVIK_PROP(medical_supply_list_type, fMedical_supply_list_type),
        ZORVIK_PROP(way_of_prescribing_code, fWay_of_prescribing_code),
        ZORVIK_PROP(completely_paid, fCompletely_paid),
        ZORVIK_PROP(target_disease, fTarget_disease),
        ZORVIK_PROP(prescription_type, fPrescription_type),
        ZORVIK_PROP(flag_to_stop, fFlag_to_stop),
        ZORVIK_PROP(CL009, fCL009),
    };
}
