/*
 * Converts simple property values to and from text. PropertyText reads a property through its
 * typed getter and formats it, and SetPropertyFromText parses text by the property's kind and
 * stores it through the typed setter. When the text does not fit, it throws EConvertError through
 * ThrowNoFit. Object properties have no text form: reading one gives an empty string and setting
 * one always throws.
 */
#include "messages/ValueText.h"

#include "common/DecimalText.h"
#include "common/Errors.h"

#include <QLocale>
#include <limits>

namespace {

// Only the first 100 characters of the text go into the message, so a huge value cannot bloat it.
[[noreturn]] void ThrowNoFit(const TObject& obj, const TPropInfo& prop, const QString& text)
{
    throw EConvertError(QStringLiteral("The value \"%1\" is not valid for the property %2 of %3")
                            .arg(text.left(100), QString::fromStdString(prop.name), obj.ClassType().ClassName()));
}

bool ParseInt64(const QString& text, qint64& out)
{
    bool ok = false;
    // Surrounding blanks are dropped; toLongLong fails on an empty string, a sign alone or a value
    // beyond 64 bits.
    out = text.trimmed().toLongLong(&ok, 10);
    return ok;
}

} // namespace

qint32 TextToIntDef(const QString& text, qint32 fallback)
{
    qint64 v = 0;
    // The text is parsed as 64 bits first so the range can be checked: "3000000000" parses but
    // exceeds 2147483647 and gives fallback, and "12x" does not parse and also gives fallback.
    if (!ParseInt64(text, v) || v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max())
        return fallback;
    return qint32(v);
}

QString PropertyText(const TObject& obj, const TPropInfo& prop)
{
    switch (prop.kind) {
    case TPropKind::String:
        return prop.getString(obj);
    case TPropKind::Int32:
    case TPropKind::Int64:
        return QString::number(prop.getInt(obj));
    case TPropKind::Float:
        return DecimalText(prop.getFloat(obj));
    case TPropKind::Enum: {
        const std::string_view id = prop.enumInfo->Identifier(prop.getEnum(obj));
        return QString::fromLatin1(id.data(), qsizetype(id.size()));
    }
    case TPropKind::Object:
        break;
    }
    return QString();
}

void SetPropertyFromText(TObject& obj, const TPropInfo& prop, const QString& text)
{
    switch (prop.kind) {
    case TPropKind::String:
        prop.setString(obj, text);
        return;
    case TPropKind::Int32:
    case TPropKind::Int64: {
        qint64 v = 0;
        if (!ParseInt64(text, v))
            ThrowNoFit(obj, prop, text);
        // Int64 takes any parsed value; Int32 throws for values outside its range, e.g.
        // 2147483648.
        if (prop.kind == TPropKind::Int32 &&
            (v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max()))
            ThrowNoFit(obj, prop, text);
        prop.setInt(obj, v);
        return;
    }
    case TPropKind::Float: {
        bool ok = false;
        // Always "." whatever the regional settings: the wire format is not localised.
        const double v = QLocale::c().toDouble(text.trimmed(), &ok);
        if (!ok)
            ThrowNoFit(obj, prop, text);
        prop.setFloat(obj, v);
        return;
    }
    case TPropKind::Enum: {
        const QByteArray id = text.trimmed().toLatin1();
        const int ordinal = prop.enumInfo->IndexOf(std::string_view(id.constData(), size_t(id.size())));
        if (ordinal < 0)
            ThrowNoFit(obj, prop, text);
        prop.setEnum(obj, ordinal);
        return;
    }
    case TPropKind::Object:
        break;
    }
    ThrowNoFit(obj, prop, text);
}
