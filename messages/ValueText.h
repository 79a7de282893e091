#pragma once

// The text form of simple property values, shared by the XML and JSON mapping.

#include "messages/PropertyModel.h"

#include <QString>

// The text of a simple property: a string as is, integers in decimal, a float as DecimalText writes it (0.5, 2,
// 0.25, 1000000), an enumeration by identifier (Booleans False/True).
QString PropertyText(const TObject& obj, const TPropInfo& prop);

// Sets a simple property from text. Numbers may carry surrounding blanks; enumerations match identifiers without
// regard to letter case. Throws EConvertError naming the property when the text does not fit its kind.
void SetPropertyFromText(TObject& obj, const TPropInfo& prop, const QString& text);

// A 32-bit integer from text, or fallback when the text is not one.
qint32 TextToIntDef(const QString& text, qint32 fallback);
